// Reads against LMDB on the same records: Get Next on key 0 against a
// cursor step, Get Equal on random codes against a lookup, both copying the
// record and its key as the record manager does. Both sides read warm
// files, by CPU time; LMDB reads through its mapping under one read
// transaction, the best it can do.
#include <cstring>

#include "btr_block.h"
#include "company_data.h"
#include "pairs.h"
#include "raw_lmdb.h"
#include "raw_sqlite.h"

namespace korvo::bench {
namespace {

std::size_t Records(const benchmark::State &state) { return static_cast<std::size_t>(state.range(0)); }

void Copy(const MDB_val &k, const MDB_val &v, uint8_t *record, uint8_t *key) {
  std::memcpy(record, v.mv_data, kRecLen);
  std::memcpy(key, k.mv_data, kCodeLen);
}

void GetNextLmdb(benchmark::State &state) {
  const std::size_t n = Records(state);
  BtrBlock b(CompanyFile(n));
  LmdbFile lm(n);
  const Side base = [&] {
    uint8_t record[kRecLen], key[kCodeLen];
    MDB_cursor *c = nullptr;
    if (mdb_cursor_open(lm.txn(), lm.dbi(), &c) != MDB_SUCCESS) Fail("mdb_cursor_open", 0);
    const int64_t t0 = CpuNs();
    std::size_t count = 0;
    MDB_val k, v;
    int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST);
    for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
      Copy(k, v, record, key);
      ++count;
    }
    const int64_t t = CpuNs() - t0;
    mdb_cursor_close(c);
    benchmark::DoNotOptimize(record);
    benchmark::DoNotOptimize(key);
    CheckScan(rc == MDB_NOTFOUND ? BSTATUS_END_OF_FILE : BSTATUS_IO_ERROR, count, n);
    return t;
  };
  RunWarmPair(state, static_cast<double>(n), BtrScan(b, BOP_GET_FIRST, BOP_GET_NEXT, n), base);
}

void GetEqualLmdb(benchmark::State &state) {
  const std::size_t n = Records(state);
  BtrBlock b(CompanyFile(n));
  LmdbFile lm(n);
  const std::vector<uint64_t> picks = RandomRecords(n);
  std::size_t nextBase = 0;
  const Side base = [&] {
    uint8_t code[kCodeLen], form[kCodeLen], record[kRecLen], key[kCodeLen];
    const int64_t t0 = CpuNs();
    for (std::size_t i = 0; i < kPointBatch; ++i) {
      MakeCode(picks[nextBase++ % picks.size()], code);
      CodeForm(code, form);
      MDB_val k{kCodeLen, form}, v;
      if (mdb_get(lm.txn(), lm.dbi(), &k, &v) != MDB_SUCCESS) Fail("an LMDB lookup found nothing", 0);
      Copy(k, v, record, key);
    }
    const int64_t t = CpuNs() - t0;
    benchmark::DoNotOptimize(record);
    benchmark::DoNotOptimize(key);
    return t;
  };
  RunWarmPair(state, kPointBatch, BtrGetEqualBatch(b, picks), base);
}

}  // namespace

void RegisterLmdb(const std::vector<int64_t> &sizes) {
  for (int64_t n : sizes) {
    Register("GetNextLmdb", n, GetNextLmdb);
    Register("GetEqualLmdb", n, GetEqualLmdb);
  }
}

}  // namespace korvo::bench
