// Transactions: 100 inserts in one transaction against 100 durable single
// inserts, and a transaction over two files against one over one file, per
// change. Both sides go through BTRCALL; wall time (they wait for the disk).
#include <algorithm>
#include <map>

#include "btr_block.h"
#include "company_data.h"
#include "pairs.h"
#include "raw_sqlite.h"

namespace korvo::bench {
namespace {

constexpr int kBatch = 100;

int16_t Txn(uint16_t op) { return BTRCALL(op, nullptr, nullptr, nullptr, nullptr, 0, 0); }

std::size_t Records(const benchmark::State &state) { return static_cast<std::size_t>(state.range(0)); }

// Inserts `count` new records on `b`, numbered on from *next.
void InsertSome(BtrBlock &b, std::size_t n, uint64_t *next, int count) {
  for (int i = 0; i < count; ++i) {
    MakeRecord(n + (*next)++, b.record);
    if (const int16_t st = b.Op(BOP_INSERT)) Fail("Insert", st);
  }
}

void Timed(uint16_t begin, const std::function<void()> &work) {
  if (const int16_t st = Txn(begin)) Fail("Begin", st);
  work();
  if (const int16_t st = Txn(BOP_END_TRANSACTION)) Fail("End", st);
}

// Ours: 100 inserts in one transaction; base: 100 inserts, each durable.
void InsertsInOneTransaction(benchmark::State &state) {
  const std::size_t n = Records(state);
  static std::map<std::size_t, uint64_t> taken;
  BtrBlock ours(ScratchCopy(n, "txn-batch-ours")), base(ScratchCopy(n, "txn-batch-base"));
  uint64_t &next = taken[n];
  const Side batch = [&] {
    const int64_t t0 = WallNs();
    Timed(BOP_BEGIN_TRANSACTION, [&] { InsertSome(ours, n, &next, kBatch); });
    return WallNs() - t0;
  };
  const Side single = [&] {
    const int64_t t0 = WallNs();
    InsertSome(base, n, &next, kBatch);
    return WallNs() - t0;
  };
  RunPair(state, kBatch, batch, single);
}

// Ours: 100 inserts in one transaction; base: SQLite's own BEGIN
// IMMEDIATE, 100 INSERTs and COMMIT on the clustered table of the same
// records. Per insert.
void BatchAgainstRawSqlite(benchmark::State &state) {
  const std::size_t n = Records(state);
  InsertPair &pair = InsertPairFor(n, "batch");
  BtrBlock ours(pair.ours);
  RawDb db(pair.base);
  sqlite3_stmt *s = db.Prepare(kClusteredInsertSql);
  Finalizer fin{s};
  uint64_t &next = pair.next;
  uint64_t oursNext = next, baseNext = next;
  const Side batch = [&] {
    const int64_t t0 = WallNs();
    Timed(BOP_BEGIN_TRANSACTION, [&] { InsertSome(ours, n, &oursNext, kBatch); });
    return WallNs() - t0;
  };
  const Side raw = [&] {
    uint8_t record[kRecLen];
    const int64_t t0 = WallNs();
    db.Exec("BEGIN IMMEDIATE");
    for (int i = 0; i < kBatch; ++i) {
      const uint64_t at = n + baseNext++;
      MakeRecord(at, record);
      ClusteredInsert(db, s, record, static_cast<int64_t>(at + 1), static_cast<int64_t>(at + 1000000000));
    }
    db.Exec("COMMIT");
    return WallNs() - t0;
  };
  RunPair(state, kBatch, batch, raw);
  next = std::max(oursNext, baseNext);
}

// Ours: one insert in each of two files per transaction; base: two inserts
// in one file per transaction. Per change.
void TwoFilesAgainstOne(benchmark::State &state) {
  const std::size_t n = Records(state);
  static std::map<std::size_t, uint64_t> taken;
  BtrBlock a(ScratchCopy(n, "txn-two-a")), b(ScratchCopy(n, "txn-two-b")), one(ScratchCopy(n, "txn-one"));
  uint64_t &next = taken[n];
  const Side two = [&] {
    const int64_t t0 = WallNs();
    Timed(BOP_BEGIN_TRANSACTION, [&] {
      InsertSome(a, n, &next, 1);
      InsertSome(b, n, &next, 1);
    });
    return WallNs() - t0;
  };
  const Side single = [&] {
    const int64_t t0 = WallNs();
    Timed(BOP_BEGIN_TRANSACTION, [&] { InsertSome(one, n, &next, 2); });
    return WallNs() - t0;
  };
  RunPair(state, 2, two, single);
}

}  // namespace

void RegisterTransactions(const std::vector<int64_t> &sizes) {
  for (int64_t n : sizes) Register("InsertsInOneTransaction", n, InsertsInOneTransaction);
  for (int64_t n : sizes) Register("TwoFilesAgainstOne", n, TwoFilesAgainstOne);
  for (int64_t n : sizes) Register("BatchAgainstRawSqlite", n, BatchAgainstRawSqlite);
}

}  // namespace korvo::bench
