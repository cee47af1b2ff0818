// One client of the ClientInserts benchmarks, a process of its own (the
// record manager keeps one connection per database per process):
//   korvo_bench_client FILE FIRST TRANSACTIONS PER
// opens FILE, says "ready", waits for a line on standard input, then runs
// TRANSACTIONS concurrent transactions of PER inserts each, records FIRST
// on, and says "done R LONGEST TOTAL" (R: transactions begun again after a
// refusal; the longest transaction, Begin to its End, and all of them
// together, in nanoseconds, refusals and their retries included).
// Any other failure says "failed ST" and exits 1.
#include <korvo/btrcall.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "btr_block.h"
#include "company_data.h"

using namespace korvo::bench;

namespace {

int16_t Txn(uint16_t op) { return BTRCALL(op, nullptr, nullptr, nullptr, nullptr, 0, 0); }

// A transaction refused for a while by another writer is tried again, as a
// program would: 85 (the file held past the wait) and 80.
bool Retry(int16_t st) { return st == BSTATUS_FILE_IN_USE || st == BSTATUS_CONFLICT || st == BSTATUS_DEADLOCK; }

int64_t Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

int Failed(int16_t st) {
  std::printf("failed %d\n", st);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) return 2;
  const std::string file = argv[1];
  const uint64_t first = std::strtoull(argv[2], nullptr, 10);
  const long transactions = std::atol(argv[3]), per = std::atol(argv[4]);
  BtrBlock b;
  if (const int16_t st = b.TryOpen(file)) return Failed(st);
  std::printf("ready\n");
  std::fflush(stdout);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 1;
  long again = 0;
  int64_t longest = 0, total = 0;
  uint64_t next = first;
  for (long t = 0; t < transactions; ++t) {
    const int64_t began = Now();
    for (;;) {
      int16_t st = Txn(BOP_BEGIN_TRANSACTION + BOP_CONCURRENT);
      if (st != 0) return Failed(st);
      for (long i = 0; i < per && st == 0; ++i) {
        MakeRecord(next + static_cast<uint64_t>(i), b.record);
        st = b.Op(BOP_INSERT);
      }
      st = st == 0 ? Txn(BOP_END_TRANSACTION) : (Txn(BOP_ABORT_TRANSACTION), st);
      if (st == 0) break;
      if (!Retry(st)) return Failed(st);
      ++again;
    }
    const int64_t took = Now() - began;
    longest = std::max(longest, took);
    total += took;
    next += static_cast<uint64_t>(per);
  }
  std::printf("done %ld %lld %lld\n", again, static_cast<long long>(longest), static_cast<long long>(total));
  return 0;
}
