// The other process of the first-reading benchmarks (bench_first.cpp):
//   korvo_bench_committer OURS RAW
// opens the company file OURS through BTRCALL and the clustered file RAW
// with SQLite, says "ready", then for each line "o N" or "r N" on standard
// input commits one change to record N (a byte of its body, no key) in
// that file and says "ok". Any failure says "failed ST" and exits 1.
#include <korvo/btrcall.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "first_commit.h"

using namespace korvo::bench;

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvo_bench_committer OURS RAW\n");
    return 2;
  }
  BtrBlock b;
  if (const int16_t st = b.TryOpen(argv[1])) {
    std::printf("failed %d\n", st);
    return 1;
  }
  RawDb db(argv[2]);
  sqlite3_stmt *s = db.Prepare(kRawUpdateSql);
  Finalizer fin{s};
  std::printf("ready\n");
  std::fflush(stdout);
  char side = 0;
  unsigned long long i = 0;
  while (std::scanf(" %c %llu", &side, &i) == 2) {
    if (side == 'o') {
      if (const int16_t st = UpdateOurs(b, i)) {
        std::printf("failed %d\n", st);
        return 1;
      }
    } else {
      UpdateRaw(db, s, i);
    }
    std::printf("ok\n");
    std::fflush(stdout);
  }
  return 0;
}
