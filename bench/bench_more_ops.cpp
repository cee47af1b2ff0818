// Insert Extended against the same records inserted one by one, each
// durable (both through BTRCALL, wall time: they wait for the disk), and
// the same pair in raw SQLite on the clustered table, which shows what the
// layout and the disk allow any batch; and Get
// By Percentage and Find Percentage against raw SQLite counting the same
// rows on the clustered table (CPU time, warm), on key 0 and in physical
// order; and the first call on a file just opened, which reads the sketch
// its file keeps for the path (and, that one past half its slack, a piece
// of the next: GetByPercentageFirstAhead), wall time, against raw SQLite's
// first OFFSET read.
#include <map>
#include <random>

#include "btr_block.h"
#include "company_data.h"
#include "pairs.h"
#include "raw_sqlite.h"

namespace korvo::bench {
namespace {

constexpr std::size_t kBatch = 1000;

std::size_t Records(const benchmark::State &state) { return static_cast<std::size_t>(state.range(0)); }

void InsertExtended(benchmark::State &state) {
  const std::size_t n = Records(state);
  static std::map<std::size_t, uint64_t> taken;
  BtrBlock ours(ScratchCopy(n, "extended-ours")), base(ScratchCopy(n, "extended-base"));
  uint64_t &next = taken[n];
  std::vector<uint8_t> batch;
  const Side extended = [&] {
    batch.assign(2 + kBatch * (2 + kRecLen), 0);
    batch[0] = static_cast<uint8_t>(kBatch);
    batch[1] = static_cast<uint8_t>(kBatch >> 8);
    for (std::size_t i = 0; i < kBatch; ++i) {
      uint8_t *at = batch.data() + 2 + i * (2 + kRecLen);
      at[0] = static_cast<uint8_t>(kRecLen);
      at[1] = static_cast<uint8_t>(kRecLen >> 8);
      MakeRecord(n + next++, at + 2);
    }
    uint32_t len = static_cast<uint32_t>(batch.size());
    const int64_t t0 = WallNs();
    if (const int16_t st = BTRCALL(BOP_INSERT_EXTENDED, ours.block, batch.data(), &len, ours.key, sizeof ours.key, 0))
      Fail("Insert Extended", st);
    return WallNs() - t0;
  };
  const Side single = [&] {
    int64_t spent = 0;
    for (std::size_t i = 0; i < kBatch; ++i) {
      MakeRecord(n + next++, base.record);
      const int64_t t0 = WallNs();
      if (const int16_t st = base.Op(BOP_INSERT)) Fail("Insert", st);
      spent += WallNs() - t0;
    }
    return spent;
  };
  RunPair(state, kBatch, extended, single);
}

// Raw SQLite's own pair: BEGIN IMMEDIATE, `kCount` INSERTs and COMMIT
// against as many INSERTs each committed on its own, on copies of the
// clustered file. Random keys in three B-trees dirty most of a page per
// record and index, and every dirty page goes to the WAL at the commit:
// this ratio is the floor of a batch's through BTRCALL on the same disk
// (1,000: Insert Extended's; 100: a transaction's of the transactions' bench).
template <std::size_t kCount>
void RawInsertBatch(benchmark::State &state) {
  const std::size_t n = Records(state);
  static std::map<std::size_t, uint64_t> taken;
  const std::string tag = "raw-" + std::to_string(kCount);
  RawDb batchDb(ScratchCopyOf(ClusteredFile(n), n, tag + "-batch"));
  RawDb singleDb(ScratchCopyOf(ClusteredFile(n), n, tag + "-single"));
  sqlite3_stmt *batchInsert = batchDb.Prepare(kClusteredInsertSql), *singleInsert = singleDb.Prepare(kClusteredInsertSql);
  Finalizer finBatch{batchInsert}, finSingle{singleInsert};
  uint64_t &next = taken[n];
  uint8_t record[kRecLen];
  const auto insert = [&](RawDb &db, sqlite3_stmt *s) {
    const uint64_t at = n + next++;
    MakeRecord(at, record);
    ClusteredInsert(db, s, record, static_cast<int64_t>(at + 1), static_cast<int64_t>(at + 1000000000));
  };
  const Side batch = [&] {
    const int64_t t0 = WallNs();
    batchDb.Exec("BEGIN IMMEDIATE");
    for (std::size_t i = 0; i < kCount; ++i) insert(batchDb, batchInsert);
    batchDb.Exec("COMMIT");
    return WallNs() - t0;
  };
  const Side single = [&] {
    const int64_t t0 = WallNs();
    for (std::size_t i = 0; i < kCount; ++i) insert(singleDb, singleInsert);
    return WallNs() - t0;
  };
  RunPair(state, kCount, batch, single);
}

constexpr std::size_t kFractions = 64;

// Fractions spread over the whole file, the same in every run.
std::vector<uint16_t> Fractions() {
  std::mt19937 rng(44);
  std::vector<uint16_t> f(kFractions);
  for (uint16_t &x : f) x = static_cast<uint16_t>(rng() % 10001);
  return f;
}

// Both sides once round every fraction untimed, then measured: each place
// is read warm, as reads are, though the run makes only a few calls of each.
void RunPlaces(benchmark::State &state, const Side &ours, const Side &base) {
  for (std::size_t i = 1; i < kFractions; ++i) {
    ours();
    base();
  }
  RunWarmPair(state, 1, ours, base);
}

// Ours: Get By Percentage on `key` (0, or -1 for physical order); base: the
// row at the same rank of the clustered table by OFFSET, which counts the
// rows before it as an exact place must.
void GetByPercentage(benchmark::State &state, int8_t key) {
  const std::size_t n = Records(state);
  BtrBlock b(CompanyFile(n));
  RawDb db(ClusteredFile(n));
  sqlite3_stmt *s = db.Prepare("SELECT data, k0 FROM raw_record ORDER BY k0 LIMIT 1 OFFSET ?1");
  Finalizer fin{s};
  const std::vector<uint16_t> fractions = Fractions();
  std::size_t i = 0, j = 0;
  const Side ours = [&] {
    const uint16_t f = fractions[i++ % fractions.size()];
    const int64_t t0 = CpuNs();
    b.record[0] = static_cast<uint8_t>(f);
    b.record[1] = static_cast<uint8_t>(f >> 8);
    b.length = kRecLen;
    if (const int16_t st = BTRCALL(BOP_GET_BY_PERCENTAGE, b.block, b.record, &b.length, b.key, sizeof b.key, key))
      Fail("Get By Percentage", st);
    return CpuNs() - t0;
  };
  const Side base = [&] {
    const uint16_t f = fractions[j++ % fractions.size()];
    const int64_t t0 = CpuNs();
    sqlite3_bind_int64(s, 1, static_cast<int64_t>(f) * static_cast<int64_t>(n - 1) / 10000);
    if (sqlite3_step(s) != SQLITE_ROW) Fail("raw offset", 0);
    sqlite3_reset(s);
    return CpuNs() - t0;
  };
  RunPlaces(state, ours, base);
}

// Ours: Find Percentage of a record placed by Get By Percentage (placing it
// is not timed) on `key`; base: the count of rows before its key.
void FindPercentage(benchmark::State &state, int8_t key) {
  const std::size_t n = Records(state);
  BtrBlock b(CompanyFile(n));
  RawDb db(ClusteredFile(n));
  sqlite3_stmt *s = db.Prepare("SELECT count(*) FROM raw_record WHERE k0 < (SELECT k0 FROM raw_record ORDER BY k0 "
                               "LIMIT 1 OFFSET ?1)");
  Finalizer fin{s};
  const std::vector<uint16_t> fractions = Fractions();
  std::size_t i = 0, j = 0;
  const Side ours = [&] {
    const uint16_t f = fractions[i++ % fractions.size()];
    b.record[0] = static_cast<uint8_t>(f);
    b.record[1] = static_cast<uint8_t>(f >> 8);
    b.length = kRecLen;
    if (const int16_t st = BTRCALL(BOP_GET_BY_PERCENTAGE, b.block, b.record, &b.length, b.key, sizeof b.key, key))
      Fail("Get By Percentage", st);
    uint8_t *data = b.record;
    uint8_t where[4];
    if (key < 0) {
      // Physical order: the record's position, as Get Position gives it.
      uint32_t four = sizeof where;
      if (const int16_t st = BTRCALL(BOP_GET_POSITION, b.block, where, &four, b.key, sizeof b.key, 0))
        Fail("Get Position", st);
      data = where;
    }
    const int64_t t0 = CpuNs();
    b.length = key < 0 ? sizeof where : kRecLen;
    if (const int16_t st = BTRCALL(BOP_FIND_PERCENTAGE, b.block, data, &b.length, b.key, sizeof b.key, key))
      Fail("Find Percentage", st);
    return CpuNs() - t0;
  };
  const Side base = [&] {
    const uint16_t f = fractions[j++ % fractions.size()];
    const int64_t t0 = CpuNs();
    sqlite3_bind_int64(s, 1, static_cast<int64_t>(f) * static_cast<int64_t>(n - 1) / 10000);
    if (sqlite3_step(s) != SQLITE_ROW) Fail("raw count", 0);
    sqlite3_reset(s);
    return CpuNs() - t0;
  };
  RunPlaces(state, ours, base);
}

// A copy of the company file whose key 0 sketch, kept in it, is past half
// its slack: changes (new records) since it was read, a few more than
// Slack(n) / 2 = n / 500.
const std::string &AheadFile(std::size_t n) {
  static std::map<std::size_t, std::string> files;
  std::string &file = files[n];
  if (!file.empty()) return file;
  file = ScratchCopy(n, "places-ahead");
  BtrBlock b(file);
  b.record[0] = b.record[1] = 0x13;  // any fraction: its sketch, read and kept
  if (const int16_t st = b.Op(BOP_GET_BY_PERCENTAGE)) Fail("Get By Percentage", st);
  if (const int16_t st = BTRCALL(BOP_BEGIN_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0))
    Fail("Begin Transaction", st);
  for (std::size_t i = 0; i < n / 500 + 10; ++i) {
    MakeRecord(n + i, b.record);
    if (const int16_t st = b.Op(BOP_INSERT)) Fail("Insert", st);
  }
  if (const int16_t st = BTRCALL(BOP_END_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0))
    Fail("End Transaction", st);
  return file;
}

// The first call on a file just opened, alone in the process: ours reads
// key 0's sketch (the row the file keeps; a walk of its whole order when it
// keeps none, the first time) and then the place, Get By Percentage or
// (`find`) Find Percentage of the first record, and with `ahead` (a sketch
// past half its slack, AheadFile) reads a piece of the next one; base: a
// new connection's first OFFSET read at the same rank. Wall time: the pages
// come from the system's cache.
void FirstPlace(benchmark::State &state, bool find, bool ahead = false) {
  const std::size_t n = Records(state);
  const std::string &ours_file = ahead ? AheadFile(n) : CompanyFile(n), &base_file = ClusteredFile(n);
  const std::vector<uint16_t> fractions = Fractions();
  std::size_t i = 0, j = 0;
  const Side ours = [&] {
    const uint16_t f = fractions[i++ % fractions.size()];
    BtrBlock b(ours_file);
    b.length = kRecLen;
    if (find) {
      if (const int16_t st = BTRCALL(BOP_GET_FIRST, b.block, b.record, &b.length, b.key, sizeof b.key, 0))
        Fail("Get First", st);
    } else {
      b.record[0] = static_cast<uint8_t>(f);
      b.record[1] = static_cast<uint8_t>(f >> 8);
    }
    const int64_t t0 = WallNs();
    b.length = kRecLen;
    if (const int16_t st = BTRCALL(find ? BOP_FIND_PERCENTAGE : BOP_GET_BY_PERCENTAGE, b.block, b.record, &b.length,
                                   b.key, sizeof b.key, 0))
      Fail("first percentage", st);
    return WallNs() - t0;
  };
  const Side base = [&] {
    const uint16_t f = fractions[j++ % fractions.size()];
    RawDb db(base_file);
    sqlite3_stmt *s = db.Prepare("SELECT data, k0 FROM raw_record ORDER BY k0 LIMIT 1 OFFSET ?1");
    Finalizer fin{s};
    const int64_t t0 = WallNs();
    sqlite3_bind_int64(s, 1, static_cast<int64_t>(f) * static_cast<int64_t>(n - 1) / 10000);
    if (sqlite3_step(s) != SQLITE_ROW) Fail("raw offset", 0);
    sqlite3_reset(s);
    return WallNs() - t0;
  };
  RunPair(state, 1, ours, base);
}

}  // namespace

void RegisterMoreOps(const std::vector<int64_t> &sizes) {
  for (int64_t n : sizes) Register("InsertExtended", n, InsertExtended);
  for (int64_t n : sizes) Register("RawInsertBatch", n, RawInsertBatch<kBatch>);
  for (int64_t n : sizes) Register("RawInsertBatch100", n, RawInsertBatch<100>);
  // A fixed number of calls, twice round the fractions: the run's length is
  // otherwise set by ours alone, and the baseline's count over a file of a
  // million records takes far longer.
  const BenchFn get = [](benchmark::State &state) { GetByPercentage(state, 0); };
  const BenchFn find = [](benchmark::State &state) { FindPercentage(state, 0); };
  const BenchFn getPhysical = [](benchmark::State &state) { GetByPercentage(state, -1); };
  const BenchFn findPhysical = [](benchmark::State &state) { FindPercentage(state, -1); };
  const BenchFn getFirst = [](benchmark::State &state) { FirstPlace(state, false); };
  const BenchFn findFirst = [](benchmark::State &state) { FirstPlace(state, true); };
  const BenchFn getFirstAhead = [](benchmark::State &state) { FirstPlace(state, false, true); };
  for (int64_t n : sizes) Register("GetByPercentage", n, get)->Iterations(2 * kFractions);
  for (int64_t n : sizes) Register("FindPercentage", n, find)->Iterations(2 * kFractions);
  for (int64_t n : sizes) Register("GetByPercentagePhysical", n, getPhysical)->Iterations(2 * kFractions);
  for (int64_t n : sizes) Register("FindPercentagePhysical", n, findPhysical)->Iterations(2 * kFractions);
  // A few: the first ever reads a whole order.
  for (int64_t n : sizes) Register("GetByPercentageFirst", n, getFirst)->Iterations(4);
  for (int64_t n : sizes) Register("FindPercentageFirst", n, findFirst)->Iterations(4);
  for (int64_t n : sizes) Register("GetByPercentageFirstAhead", n, getFirstAhead)->Iterations(4);
}

}  // namespace korvo::bench
