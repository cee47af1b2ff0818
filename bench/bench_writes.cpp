// Writes: one durable Insert per call into a copy of the file, and the bulk
// load of a whole file. The baselines write the same records into the
// clustered table (raw_sqlite.h) with the same durability (WAL,
// synchronous=FULL); wall time.
#include <korvo/recmgr_tools.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "btr_block.h"
#include "company_data.h"
#include "raw_sqlite.h"
#include "pairs.h"

namespace korvo::bench {
namespace {

std::size_t Records(const benchmark::State &state) { return static_cast<std::size_t>(state.range(0)); }

// Each side inserts into its own copy of its cached file records it does
// not hold yet, numbered on across every call of the benchmark. A
// duplicate number unique on its own needs no lookup: the baseline does the
// least.
void Insert(benchmark::State &state) {
  const std::size_t n = Records(state);
  InsertPair &pair = InsertPairFor(n, "insert");
  BtrBlock b(pair.ours);
  RawDb db(pair.base);
  sqlite3_stmt *s = db.Prepare(kClusteredInsertSql);
  Finalizer fin{s};
  uint64_t &next = pair.next;
  const uint64_t start = next;
  uint64_t oursNext = start, baseNext = start;
  const Side ours = [&] {
    MakeRecord(n + oursNext++, b.record);
    const int64_t t0 = WallNs();
    if (const int16_t st = b.Op(BOP_INSERT)) Fail("Insert", st);
    return WallNs() - t0;
  };
  const Side base = [&] {
    uint8_t record[kRecLen];
    const uint64_t i = n + baseNext++;
    MakeRecord(i, record);
    const int64_t t0 = WallNs();
    ClusteredInsert(db, s, record, static_cast<int64_t>(i + 1), static_cast<int64_t>(i + 1000000000));
    return WallNs() - t0;
  };
  RunPair(state, 1, ours, base);
  next = std::max(oursNext, baseNext);
}

std::string FreshPath(const std::string &side) {
  const std::string path = CacheDir() + "/bulk-" + side + ".btr";
  for (const char *suffix : {"", "-wal", "-shm", "-lock"}) {
    std::error_code ec;
    std::filesystem::remove(path + suffix, ec);
  }
  return path;
}

// Create + Open + BulkInsert + Close, as the utility's load does, against
// the schema and the same records in one transaction of prepared inserts.
void BulkLoad(benchmark::State &state) {
  const std::size_t n = Records(state);
  std::vector<uint8_t> records = MakeRecords(0, n);
  std::vector<uint8_t> spec = CompanySpec();
  const Side ours = [&] {
    const std::string path = FreshPath("ours");
    const int64_t t0 = WallNs();
    BtrBlock b;
    uint32_t len = static_cast<uint32_t>(spec.size());
    std::memcpy(b.key, path.data(), path.size());
    if (const int16_t st = BTRCALL(BOP_CREATE, b.block, spec.data(), &len, b.key, sizeof b.key, 0))
      Fail("Create", st);
    b.Open(path);
    std::size_t failed = 0;
    if (const int16_t st = korvo::recmgr::BulkInsert(b.block, records.data(), n, &failed)) Fail("BulkInsert", st);
    b.Close();
    return WallNs() - t0;
  };
  const Side base = [&] {
    const std::string path = FreshPath("base");
    const int64_t t0 = WallNs();
    {
      RawDb db(path, true);
      CreateClusteredSchema(db);
      sqlite3_stmt *s = db.Prepare(kClusteredInsertSql);
      Finalizer fin{s};
      db.Exec("BEGIN IMMEDIATE");
      for (std::size_t i = 0; i < n; ++i)
        ClusteredInsert(db, s, records.data() + i * kRecLen, static_cast<int64_t>(i + 1), static_cast<int64_t>(i));
      db.Exec("COMMIT");
    }
    return WallNs() - t0;
  };
  RunPair(state, 1, ours, base);
  FreshPath("ours");
  FreshPath("base");
}

}  // namespace

void RegisterWrites(const std::vector<int64_t> &sizes) {
  for (int64_t n : sizes) Register("Insert", n, Insert);
  for (int64_t n : sizes) Register("BulkLoad", n, BulkLoad);
}

}  // namespace korvo::bench
