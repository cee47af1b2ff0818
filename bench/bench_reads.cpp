// Reads: Get Next / Get Previous over the whole file on key 0, Get Next on
// key 1, Step Next, Get Equal on random codes, Get Direct + Get Position on
// random records, and the Get Next loop through the wrapper. The baselines
// read the same records from the clustered table (raw_sqlite.h); both sides
// read files in the page cache, by CPU time.
#include <korvo/wrapper.h>

#include <cstring>
#include <random>

#include "btr_block.h"
#include "company_data.h"
#include "raw_sqlite.h"
#include "pairs.h"

namespace korvo::bench {

void CheckScan(int16_t last, std::size_t count, std::size_t n) {
  if (last != BSTATUS_END_OF_FILE || count != n)
    Fail("a walk over " + std::to_string(n) + " records after " + std::to_string(count), last);
}

Side BtrScan(BtrBlock &b, uint16_t first, uint16_t step, std::size_t n, int8_t keyNumber) {
  return [&b, first, step, n, keyNumber] {
    const int64_t t0 = CpuNs();
    std::size_t count = 0;
    int16_t st = b.Op(first, keyNumber);
    for (; st == 0; st = b.Op(step, keyNumber)) ++count;
    const int64_t t = CpuNs() - t0;
    benchmark::DoNotOptimize(b.record);
    CheckScan(st, count, n);
    return t;
  };
}

std::vector<uint64_t> RandomRecords(std::size_t n) {
  std::mt19937_64 rng(42);
  std::vector<uint64_t> v(kPointSamples);
  for (auto &i : v) i = rng() % n;
  return v;
}

Side BtrGetEqualBatch(BtrBlock &b, const std::vector<uint64_t> &picks, uint16_t op) {
  return [&b, &picks, op, next = std::size_t{0}]() mutable {
    const int64_t t0 = CpuNs();
    for (std::size_t i = 0; i < kPointBatch; ++i) {
      MakeCode(picks[next++ % picks.size()], b.key);
      if (const int16_t st = b.Op(op)) Fail("Get Equal", st);
    }
    benchmark::DoNotOptimize(b.record);
    return CpuNs() - t0;
  };
}

Side RawScan(sqlite3_stmt *s, std::size_t n) {
  return [s, n] {
    uint8_t record[kRecLen], key[kCodeLen];
    const int64_t t0 = CpuNs();
    std::size_t count = 0;
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      std::memcpy(record, sqlite3_column_blob(s, 0), kRecLen);
      std::memcpy(key, record, kCodeLen);
      ++count;
    }
    sqlite3_reset(s);
    const int64_t t = CpuNs() - t0;
    benchmark::DoNotOptimize(record);
    benchmark::DoNotOptimize(key);
    CheckScan(rc == SQLITE_DONE ? BSTATUS_END_OF_FILE : BSTATUS_IO_ERROR, count, n);
    return t;
  };
}

namespace {

constexpr std::size_t kSamples = kPointSamples;
constexpr std::size_t kBatch = kPointBatch;

std::size_t Records(const benchmark::State &state) { return static_cast<std::size_t>(state.range(0)); }

void Walk(benchmark::State &state, uint16_t first, uint16_t step, int8_t keyNumber, const char *sql) {
  const std::size_t n = Records(state);
  BtrBlock b(CompanyFile(n));
  RawDb db(ClusteredFile(n));
  sqlite3_stmt *s = db.Prepare(sql);
  Finalizer fin{s};
  RunWarmPair(state, static_cast<double>(n), BtrScan(b, first, step, n, keyNumber), RawScan(s, n));
}

void GetNext(benchmark::State &state) {
  Walk(state, BOP_GET_FIRST, BOP_GET_NEXT, 0, "SELECT data FROM raw_record ORDER BY k0");
}
void GetPrevious(benchmark::State &state) {
  Walk(state, BOP_GET_LAST, BOP_GET_PREVIOUS, 0, "SELECT data FROM raw_record ORDER BY k0 DESC");
}
// Key 1 (names, with duplicates): the name index, then the table, per row.
void GetNextName(benchmark::State &state) {
  Walk(state, BOP_GET_FIRST, BOP_GET_NEXT, 1, "SELECT data FROM raw_record ORDER BY k1, d1");
}
// Physical order is arrival order: the baseline steps the index on it.
void StepNext(benchmark::State &state) {
  Walk(state, BOP_STEP_FIRST, BOP_STEP_NEXT, 0, "SELECT data FROM raw_record ORDER BY pos");
}

// The same walk through BtrOperation; the baseline is BTRCALL itself.
void WrapperGetNext(benchmark::State &state) {
  const std::size_t n = Records(state);
  uint8_t record[kRecLen] = {}, key[255] = {};
  Korvo_rec f;
  f.FileName = CompanyFile(n);
  f.DataBuf = record;
  f.KeyBuf[0] = key;
  f.RecLen = kRecLen;
  f.MaxKey = 1;
  BtrOperation(f, BOP_OPEN, 0);
  if (f.Status != 0) Fail("BtrOperation Open", f.Status);
  BtrBlock b(CompanyFile(n));
  const Side wrapper = [&] {
    const int64_t t0 = CpuNs();
    std::size_t count = 0;
    for (BtrOperation(f, BOP_GET_FIRST, 0); f.Status == 0; BtrOperation(f, BOP_GET_NEXT, 0)) ++count;
    const int64_t t = CpuNs() - t0;
    benchmark::DoNotOptimize(record);
    CheckScan(static_cast<int16_t>(f.Status), count, n);
    return t;
  };
  RunWarmPair(state, static_cast<double>(n), wrapper, BtrScan(b, BOP_GET_FIRST, BOP_GET_NEXT, n));
  BtrOperation(f, BOP_CLOSE, 0);
}


// A raw point lookup: bind, step, copy the record and its key, reset.
void RawLookup(sqlite3_stmt *s) {
  uint8_t record[kRecLen], key[kCodeLen];
  if (sqlite3_step(s) != SQLITE_ROW) Fail("a raw lookup found nothing", 0);
  std::memcpy(record, sqlite3_column_blob(s, 0), kRecLen);
  std::memcpy(key, record, kCodeLen);
  sqlite3_reset(s);
  benchmark::DoNotOptimize(record);
  benchmark::DoNotOptimize(key);
}

// A batch of Get Equal (with `op`'s lock bias) on random codes.
void GetEqual(benchmark::State &state) {
  const std::size_t n = Records(state);
  BtrBlock b(CompanyFile(n));
  RawDb db(ClusteredFile(n));
  sqlite3_stmt *s = db.Prepare("SELECT data FROM raw_record WHERE k0 = ?1");
  Finalizer fin{s};
  const std::vector<uint64_t> picks = RandomRecords(n);
  std::size_t nextBase = 0;
  const Side base = [&] {
    uint8_t code[kCodeLen], form[kCodeLen];
    const int64_t t0 = CpuNs();
    for (std::size_t i = 0; i < kBatch; ++i) {
      MakeCode(picks[nextBase++ % kSamples], code);
      CodeForm(code, form);
      sqlite3_bind_blob(s, 1, form, kCodeLen, SQLITE_STATIC);
      RawLookup(s);
    }
    return CpuNs() - t0;
  };
  RunWarmPair(state, kBatch, BtrGetEqualBatch(b, picks), base);
}

// A single no-wait lock on each record read (it moves from the last one),
// against the same reads without the bias, both through BTRCALL.
void LockingGetEqual(benchmark::State &state) {
  const std::size_t n = Records(state);
  BtrBlock locking(CompanyFile(n)), plain(CompanyFile(n));
  const std::vector<uint64_t> picks = RandomRecords(n);
  RunWarmPair(state, kBatch, BtrGetEqualBatch(locking, picks, BOP_GET_EQUAL + BOP_LOCK_SINGLE_NOWAIT),
          BtrGetEqualBatch(plain, picks));
}

// The file was loaded in record order, so record i stands at position i + 1.
void GetDirect(benchmark::State &state) {
  const std::size_t n = Records(state);
  BtrBlock b(CompanyFile(n));
  RawDb db(ClusteredFile(n));
  sqlite3_stmt *s = db.Prepare("SELECT data FROM raw_record WHERE pos = ?1");
  Finalizer fin{s};
  const std::vector<uint64_t> picks = RandomRecords(n);
  std::size_t nextOurs = 0, nextBase = 0;
  const Side ours = [&] {
    uint8_t position[4];
    const int64_t t0 = CpuNs();
    for (std::size_t i = 0; i < kBatch; ++i) {
      const auto pos = static_cast<uint32_t>(picks[nextOurs++ % kSamples] + 1);
      std::memcpy(b.record, &pos, 4);
      int16_t st = b.Op(BOP_GET_DIRECT);
      uint32_t len = 4;
      if (st == 0) st = BTRCALL(BOP_GET_POSITION, b.block, position, &len, b.key, sizeof b.key, 0);
      if (st != 0) Fail("Get Direct / Get Position", st);
    }
    benchmark::DoNotOptimize(b.record);
    benchmark::DoNotOptimize(position);
    return CpuNs() - t0;
  };
  const Side base = [&] {
    const int64_t t0 = CpuNs();
    for (std::size_t i = 0; i < kBatch; ++i) {
      sqlite3_bind_int64(s, 1, static_cast<int64_t>(picks[nextBase++ % kSamples] + 1));
      RawLookup(s);
    }
    return CpuNs() - t0;
  };
  RunWarmPair(state, kBatch, ours, base);
}

}  // namespace

void RegisterReads(const std::vector<int64_t> &sizes) {
  const std::pair<const char *, BenchFn> benches[] = {
      {"GetNext", GetNext}, {"GetPrevious", GetPrevious}, {"GetNextName", GetNextName},
      {"StepNext", StepNext}, {"GetEqual", GetEqual}, {"LockingGetEqual", LockingGetEqual},
      {"GetDirect", GetDirect}, {"WrapperGetNext", WrapperGetNext},
  };
  for (const auto &[name, fn] : benches)
    for (int64_t n : sizes) Register(name, n, fn);
}

}  // namespace korvo::bench
