// First readings: what a program sees that reads each record once, or
// writes between its reads. Before every unit of work one commit (a byte
// of a record's body) moves the file's commit stamp, so that nothing the
// record manager keeps between calls still holds, then the reads are
// timed. The commit is by this process (WalkAfterCommit, GetEqualFirst) or
// by another (WalkAfterOtherCommit, korvo_bench_committer), on each side's
// own scratch copy; the baselines commit the same change to theirs first.
// By CPU time, as the warm reads (bench_reads.cpp): the commits are not timed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "btr_block.h"
#include "company_data.h"
#include "first_commit.h"
#include "pairs.h"
#include "raw_lmdb.h"
#include "raw_sqlite.h"

namespace korvo::bench {
namespace {

std::size_t Records(const benchmark::State &state) { return static_cast<std::size_t>(state.range(0)); }

// The record numbers one side commits to or reads, the same on both sides.
class Picks {
 public:
  explicit Picks(std::size_t n, uint64_t seed) : n_(n), rng_(seed) {}
  uint64_t Next() { return rng_() % n_; }

 private:
  std::size_t n_;
  std::mt19937_64 rng_;
};

// korvo_bench_committer, for the run of one benchmark.
class Committer {
 public:
  Committer(const std::string &ours, const std::string &raw) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) Fail("pipe", 0);
    pid_ = fork();
    if (pid_ < 0) Fail("fork", 0);
    if (pid_ == 0) {
      dup2(down[0], 0);
      dup2(up[1], 1);
      for (int fd : {down[0], down[1], up[0], up[1]}) close(fd);
      execl(KORVO_BENCH_COMMITTER, "korvo_bench_committer", ours.c_str(), raw.c_str(), nullptr);
      _exit(127);
    }
    close(down[0]);
    close(up[1]);
    in_ = fdopen(down[1], "w");
    out_ = fdopen(up[0], "r");
    Expect("ready");
  }
  ~Committer() {
    std::fclose(in_);  // its end of input: it exits
    std::fclose(out_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Committer(const Committer &) = delete;
  Committer &operator=(const Committer &) = delete;

  // One commit to record i of our file ('o') or the raw one ('r'), made
  // when this returns.
  void Commit(char side, uint64_t i) {
    std::fprintf(in_, "%c %llu\n", side, static_cast<unsigned long long>(i));
    std::fflush(in_);
    Expect("ok");
  }

 private:
  void Expect(const char *word) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, out_) == nullptr || std::strncmp(line, word, std::strlen(word)) != 0)
      Stop(std::string("korvo_bench_committer: ") + (line[0] != '\0' ? line : "no answer"));
  }

  pid_t pid_ = -1;
  FILE *in_ = nullptr;
  FILE *out_ = nullptr;
};

constexpr const char *kWalkSql = "SELECT data FROM raw_record ORDER BY k0";

// A Get First + Get Next walk along key 0 after a commit, against raw
// stepping of the clustered table after one.
void WalkAfter(benchmark::State &state, bool otherProcess) {
  const std::size_t n = Records(state);
  InsertPair &files = InsertPairFor(n, otherProcess ? "walk-other" : "walk");
  BtrBlock walker(files.ours), writer(files.ours);
  RawDb db(files.base);
  sqlite3_stmt *update = db.Prepare(kRawUpdateSql);
  sqlite3_stmt *walk = db.Prepare(kWalkSql);
  Finalizer finUpdate{update}, finWalk{walk};
  std::unique_ptr<Committer> other;
  if (otherProcess) other = std::make_unique<Committer>(files.ours, files.base);
  Picks oursPicks(n, 7), basePicks(n, 7);
  const Side oursWalk = BtrScan(walker, BOP_GET_FIRST, BOP_GET_NEXT, n);
  const Side rawWalk = RawScan(walk, n);
  const Side ours = [&] {
    if (other) {
      other->Commit('o', oursPicks.Next());
    } else if (const int16_t st = UpdateOurs(writer, oursPicks.Next())) {
      Fail("Update", st);
    }
    return oursWalk();
  };
  const Side base = [&] {
    if (other) {
      other->Commit('r', basePicks.Next());
    } else {
      UpdateRaw(db, update, basePicks.Next());
    }
    return rawWalk();
  };
  RunWarmPair(state, static_cast<double>(n), ours, base);
}

void WalkAfterCommit(benchmark::State &state) { WalkAfter(state, false); }
void WalkAfterOtherCommit(benchmark::State &state) { WalkAfter(state, true); }

// Our side of the Get Equal pairs: a commit by this process, then a batch
// of Get Equal on codes picked at random (a commit drops whatever the
// last batch kept). A walk first brings every page into SQLite's cache,
// as the baselines' walks do theirs: what is measured is the record
// manager's work on a file it keeps nothing of, not the disk's.
struct FirstEquals {
  BtrBlock reader, writer;
  Picks commits, codes;
  FirstEquals(const std::string &file, std::size_t n) : reader(file), writer(file), commits(n, 7), codes(n, 11) {
    BtrScan(reader, BOP_GET_FIRST, BOP_GET_NEXT, n)();
  }
  int64_t operator()() {
    if (const int16_t st = UpdateOurs(writer, commits.Next())) Fail("Update", st);
    const int64_t t0 = CpuNs();
    for (std::size_t i = 0; i < kPointBatch; ++i) {
      MakeCode(codes.Next(), reader.key);
      if (const int16_t st = reader.Op(BOP_GET_EQUAL)) Fail("Get Equal", st);
    }
    benchmark::DoNotOptimize(reader.record);
    return CpuNs() - t0;
  }
};

// Against raw lookups of the same codes, after the same commit, inside one
// read transaction a batch.
void GetEqualFirst(benchmark::State &state) {
  const std::size_t n = Records(state);
  InsertPair &files = InsertPairFor(n, "equal");
  FirstEquals oursSide(files.ours, n);
  RawDb db(files.base);
  sqlite3_stmt *update = db.Prepare(kRawUpdateSql);
  sqlite3_stmt *find = db.Prepare("SELECT data FROM raw_record WHERE k0 = ?1");
  sqlite3_stmt *begin = db.Prepare("BEGIN");
  sqlite3_stmt *commit = db.Prepare("COMMIT");
  Finalizer finUpdate{update}, finFind{find}, finBegin{begin}, finCommit{commit};
  sqlite3_stmt *walk = db.Prepare(kWalkSql);
  Finalizer finWalk{walk};
  RawScan(walk, n)();
  Picks commits(n, 7), codes(n, 11);
  const Side ours = [&] { return oursSide(); };
  const Side base = [&] {
    UpdateRaw(db, update, commits.Next());
    uint8_t code[kCodeLen], form[kCodeLen], record[kRecLen], key[kCodeLen];
    const int64_t t0 = CpuNs();
    sqlite3_step(begin);
    sqlite3_reset(begin);
    for (std::size_t i = 0; i < kPointBatch; ++i) {
      MakeCode(codes.Next(), code);
      CodeForm(code, form);
      sqlite3_bind_blob(find, 1, form, kCodeLen, SQLITE_STATIC);
      if (sqlite3_step(find) != SQLITE_ROW) Fail("a raw lookup found nothing", 0);
      std::memcpy(record, sqlite3_column_blob(find, 0), kRecLen);
      std::memcpy(key, record, kCodeLen);
      sqlite3_reset(find);
    }
    if (sqlite3_step(commit) != SQLITE_DONE) Fail("raw COMMIT", sqlite3_errcode(db.db()));
    sqlite3_reset(commit);
    const int64_t t = CpuNs() - t0;
    benchmark::DoNotOptimize(record);
    benchmark::DoNotOptimize(key);
    return t;
  };
  RunWarmPair(state, kPointBatch, ours, base);
}

// The same against LMDB lookups of the same codes in its one read transaction.
void GetEqualFirstLmdb(benchmark::State &state) {
  const std::size_t n = Records(state);
  InsertPair &files = InsertPairFor(n, "equal-lmdb");
  FirstEquals oursSide(files.ours, n);
  LmdbFile lm(n);
  {
    // Every page mapped in before, as the walk does ours.
    MDB_cursor *c = nullptr;
    if (mdb_cursor_open(lm.txn(), lm.dbi(), &c) != MDB_SUCCESS) Fail("mdb_cursor_open", 0);
    MDB_val k, v;
    for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == MDB_SUCCESS; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT))
      benchmark::DoNotOptimize(*static_cast<const uint8_t *>(v.mv_data));
    mdb_cursor_close(c);
  }
  Picks codes(n, 11);
  const Side ours = [&] { return oursSide(); };
  const Side base = [&] {
    uint8_t code[kCodeLen], form[kCodeLen], record[kRecLen], key[kCodeLen];
    const int64_t t0 = CpuNs();
    for (std::size_t i = 0; i < kPointBatch; ++i) {
      MakeCode(codes.Next(), code);
      CodeForm(code, form);
      MDB_val k{kCodeLen, form}, v;
      if (mdb_get(lm.txn(), lm.dbi(), &k, &v) != MDB_SUCCESS) Fail("an LMDB lookup found nothing", 0);
      std::memcpy(record, v.mv_data, kRecLen);
      std::memcpy(key, k.mv_data, kCodeLen);
    }
    const int64_t t = CpuNs() - t0;
    benchmark::DoNotOptimize(record);
    benchmark::DoNotOptimize(key);
    return t;
  };
  RunWarmPair(state, kPointBatch, ours, base);
}

}  // namespace

void RegisterFirst(const std::vector<int64_t> &sizes) {
  const std::pair<const char *, BenchFn> benches[] = {
      {"WalkAfterCommit", WalkAfterCommit},
      {"WalkAfterOtherCommit", WalkAfterOtherCommit},
      {"GetEqualFirst", GetEqualFirst},
      {"GetEqualFirstLmdb", GetEqualFirstLmdb},
  };
  for (const auto &[name, fn] : benches)
    for (int64_t n : sizes) Register(name, n, fn);
}

}  // namespace korvo::bench
