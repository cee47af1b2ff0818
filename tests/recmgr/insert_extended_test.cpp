// Insert Extended: a batch of records in one durable step, what the call
// answers, where the block is left, and how a failing record stops it.
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "more_ops_support.h"

namespace korvo::test {
namespace {

// The data buffer of a batch: the number of records, each one's length and
// bytes; `room` bytes at least.
Bytes Batch(const std::vector<Bytes> &records, std::size_t room = 0) {
  Bytes b = LE(records.size(), 2);
  for (const Bytes &r : records) b = Cat(Cat(b, LE(r.size(), 2)), r);
  if (b.size() < room) b.resize(room, 0);
  return b;
}

class InsertExtended : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("batch.btr");
    ASSERT_EQ(CreateFile(path, SmallSpec()), 0);
    ASSERT_EQ(f.Open(path), 0);
  }
  TempDir dir;
  std::string path;
  Btr f{kSmallRec};
};

TEST_F(InsertExtended, InsertsInOrderAndAnswersEachPosition) {
  const std::vector<Bytes> recs = {SmallRecord(3, "c"), SmallRecord(1, "a"), SmallRecord(2, "b")};
  Bytes data = Batch(recs);
  ASSERT_EQ(Call(f, BOP_INSERT_EXTENDED, &data, 1), BSTATUS_SUCCESS);
  ASSERT_EQ(data.size(), 2u + 4 * recs.size());
  EXPECT_EQ(SpecLoad16(data.data(), 0), recs.size());
  for (std::size_t i = 0; i < recs.size(); ++i) {
    Bytes at(kSmallRec, 0);
    std::memcpy(at.data(), data.data() + 2 + 4 * i, 4);
    ASSERT_EQ(Call(f, BOP_GET_DIRECT, &at, 0), 0) << i;
    EXPECT_EQ(at, recs[i]) << i;
  }
  // Left on the last record ("b") on key 1: its key value, and its neighbours there.
  ASSERT_EQ(Call(f, BOP_INSERT_EXTENDED, &(data = Batch({SmallRecord(4, "bb")})), 1), 0);
  EXPECT_EQ(Bytes(f.key, f.key + 8), Chars("bb", 8));
  Bytes rec(kSmallRec);
  ASSERT_EQ(Call(f, BOP_GET_PREVIOUS, &rec, 1), 0);
  EXPECT_EQ(IdOf(rec), 2u);
  EXPECT_EQ(RecordCount(f), 4u);
}

TEST_F(InsertExtended, AFailingRecordStopsTheBatchAndKeepsThoseBefore) {
  struct Case {
    const char *name;
    Bytes data;
    int8_t key;
    int16_t status;
    uint32_t inserted;  // in the answer and in the file
    bool answered;
  };
  Bytes announcesMore = Batch({SmallRecord(10)});
  announcesMore[0] = 2;
  const Case cases[] = {
      {"a duplicate third", Batch({SmallRecord(10), SmallRecord(11), SmallRecord(10)}), 0, BSTATUS_DUPLICATE_KEY, 2, true},
      {"a short second", Batch({SmallRecord(10), Bytes(kSmallRec - 1, 1)}), 0, BSTATUS_DATA_BUFFER, 1, true},
      {"a first of another file's length", Batch({Bytes(kSmallRec + 1, 1)}), 0, BSTATUS_DATA_BUFFER, 0, true},
      {"announces more than it holds", announcesMore, 0, BSTATUS_DATA_BUFFER, 0, false},
      {"no records", Batch({}), 0, BSTATUS_DATA_BUFFER, 0, false},
      {"not a key", Batch({SmallRecord(10)}), 5, BSTATUS_INVALID_KEY, 0, false},
  };
  ASSERT_EQ(f.Close(), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(CreateFile(path, SmallSpec()), 0);  // each case on an empty file
    ASSERT_EQ(f.Open(path), 0);
    Bytes data = c.data;
    EXPECT_EQ(Call(f, BOP_INSERT_EXTENDED, &data, c.key), c.status);
    if (c.answered) {
      ASSERT_GE(data.size(), 2u);
      EXPECT_EQ(SpecLoad16(data.data(), 0), c.inserted);
      EXPECT_EQ(data.size(), 2u + 4 * c.inserted);
    }
    EXPECT_EQ(RecordCount(f), c.inserted);
    ASSERT_EQ(f.Close(), 0);
  }
}

TEST_F(InsertExtended, JoinsTheTransactionAndGoesWithItsAbort) {
  ASSERT_EQ(BTRCALL(BOP_BEGIN_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  Bytes data = Batch({SmallRecord(1), SmallRecord(2)});
  ASSERT_EQ(Call(f, BOP_INSERT_EXTENDED, &data, 0), 0);
  EXPECT_EQ(RecordCount(f), 2u) << "its own reads see the batch";
  ASSERT_EQ(BTRCALL(BOP_ABORT_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(RecordCount(f), 0u);
}

TEST_F(InsertExtended, ReadOnlyOpenIsRefused) {
  Btr ro(kSmallRec);
  ASSERT_EQ(ro.Open(path, BOPEN_READ_ONLY), 0);
  Bytes data = Batch({SmallRecord(1)});
  EXPECT_EQ(Call(ro, BOP_INSERT_EXTENDED, &data, 0), BSTATUS_ACCESS_DENIED);
  EXPECT_EQ(RecordCount(f), 0u);
}

// The records the database file itself holds, its WAL aside: what
// checkpoints have copied into it.
int64_t RecordsInTheFileItself(const std::string &path) {
  sqlite3 *db = nullptr;
  int64_t n = -1;
  sqlite3_stmt *s = nullptr;
  if (sqlite3_open_v2(("file:" + path + "?immutable=1").c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                      nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT count(*) FROM korvo_record", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    n = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return n;
}

// The commit that takes the WAL past the pages at which a checkpoint is
// asked for leaves the copying to the process's checkpointer: the records
// reach the file itself with no call after it.
TEST_F(InsertExtended, ItsPagesReachTheFileWithoutAnotherCall) {
  KORVO_DISK_ONLY();
  setenv("KORVO_RECMGR_CHECKPOINT_PAGES", "4", 1);
  std::vector<Bytes> recs;
  for (uint32_t id = 1; id <= 2000; ++id) recs.push_back(SmallRecord(id, "n" + std::to_string(id % 97)));
  Bytes data = Batch(recs);
  const int16_t st = Call(f, BOP_INSERT_EXTENDED, &data, 0);
  unsetenv("KORVO_RECMGR_CHECKPOINT_PAGES");
  ASSERT_EQ(st, 0);
  // Waits for the checkpointer, not for a time: the bound is only there so
  // that a checkpointer that never comes fails the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (RecordsInTheFileItself(path) != 2000 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(RecordsInTheFileItself(path), 2000);
  EXPECT_EQ(RecordCount(f), 2000u);
}


// A file closed by its last user holds every record in itself, its WAL cut
// to nothing, so that it can be copied or renamed alone: also when the
// checkpointer was copying it at the moment of the close.
TEST_F(InsertExtended, AClosedFileHoldsEverythingItself) {
  KORVO_DISK_ONLY();
  struct AskedOften {
    AskedOften() { setenv("KORVO_RECMGR_CHECKPOINT_PAGES", "2", 1); }
    ~AskedOften() { unsetenv("KORVO_RECMGR_CHECKPOINT_PAGES"); }
  } asked;
  uint32_t id = 0;
  for (int round = 0; round < 100; ++round) {
    std::vector<Bytes> recs;
    for (int i = 0; i < 300; ++i, ++id) recs.push_back(SmallRecord(id + 1, "n" + std::to_string(id % 89)));
    Bytes data = Batch(recs);
    ASSERT_EQ(Call(f, BOP_INSERT_EXTENDED, &data, 0), 0);
    ASSERT_EQ(f.Close(), 0);
    std::error_code ec;
    ASSERT_EQ(std::filesystem::file_size(path + "-wal", ec), 0u) << "round " << round;
    ASSERT_EQ(RecordsInTheFileItself(path), id) << "round " << round;
    ASSERT_EQ(f.Open(path), 0);
  }
}

}  // namespace
}  // namespace korvo::test
