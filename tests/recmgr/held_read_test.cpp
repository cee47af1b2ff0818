// The read a file on disk keeps open between calls: whatever a fresh read
// would give, it gives, and it never keeps the log from being emptied.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "busy_reader.h"
#include "company_fixture.h"
#include "peer_run.h"

namespace korvo::test {
namespace {

using Db = std::unique_ptr<sqlite3, int (*)(sqlite3 *)>;

// A connection of its own to the file, straight through SQLite.
Db Raw(const std::string &path) {
  sqlite3 *db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  return Db(db, sqlite3_close);
}

// Key 0's form of `code` (lstring 6): the characters, zero-filled, then the length.
Bytes CodeForm(const std::string &code) {
  Bytes form(6, 0);
  std::copy(code.begin(), code.end(), form.begin());
  form[5] = static_cast<uint8_t>(code.size());
  return form;
}

// Gives the record under `code` the tag `tag`, committed by `db`.
void Retag(sqlite3 *db, const std::string &code, const std::string &name, const std::string &fixed, uint8_t tag) {
  sqlite3_stmt *s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE korvo_record SET data = ?1, ver = ver + 1 WHERE k0 = ?2", -1, &s, nullptr),
            SQLITE_OK);
  const Bytes data = Rec(code, name, fixed, tag), form = CodeForm(code);
  sqlite3_bind_blob(s, 1, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
  sqlite3_bind_blob(s, 2, form.data(), static_cast<int>(form.size()), SQLITE_STATIC);
  EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
  sqlite3_finalize(s);
  EXPECT_EQ(sqlite3_changes(db), 1);
}

// Empties the log through `db`, trying for up to a second: true once no
// reader kept it.
bool LogEmptied(sqlite3 *db) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    int frames = -1, copied = -1;
    if (sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, &frames, &copied) == SQLITE_OK &&
        frames == 0)
      return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class HeldRead : public CompanyFile {
 protected:
  void SetUp() override {
    KORVO_DISK_ONLY();
    CompanyFile::SetUp();
  }
};

// Each read path, read once (the read is held), then again after another
// connection's commit to the record it gives: the second shows the commit.
struct ReadCase {
  const char *name;
  std::function<int16_t(Btr &)> read;
  const char *code, *person, *fixed;  // the record it gives
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class HeldReadPaths : public HeldRead, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(HeldReadPaths, AnotherConnectionsCommitIsSeenAtTheNextCall) {
  const ReadCase &c = GetParam();
  Db db = Raw(path);
  for (const uint8_t tag : {uint8_t{0x51}, uint8_t{0x52}}) {
    ASSERT_EQ(c.read(*f), 0);
    ASSERT_NO_FATAL_FAILURE(Retag(db.get(), c.code, c.person, c.fixed, tag));
    ASSERT_EQ(c.read(*f), 0);
    EXPECT_EQ(Tag(), tag) << "the read gave the snapshot from before the commit";
  }
}

INSTANTIATE_TEST_SUITE_P(
    HeldRead, HeldReadPaths,
    ::testing::Values(ReadCase{"get_equal", GetC1, "C1", "smith", "F1"},
                      ReadCase{"get_first_by_name", [](Btr &b) { return b.Op(BOP_GET_FIRST, 1); }, "C4", "adams", "F4"},
                      ReadCase{"get_last", [](Btr &b) { return b.Op(BOP_GET_LAST, 0); }, "C5", "Smith", "F5"},
                      ReadCase{"step_first", [](Btr &b) { return b.Op(BOP_STEP_FIRST); }, "C1", "smith", "F1"},
                      ReadCase{"get_direct",
                               [](Btr &b) {
                                 if (const int16_t st = b.Seek(BOP_GET_EQUAL, LStr("C2", 6))) return st;
                                 const uint32_t pos = b.Position();
                                 std::fill(b.record.begin(), b.record.end(), 0);
                                 std::memcpy(b.record.data(), &pos, sizeof pos);
                                 return b.Op(BOP_GET_DIRECT);
                               },
                               "C2", "Jones", "F2"}),
    [](const auto &p) { return std::string(p.param.name); });

// Another process's commit while this one reads on without a pause: the
// held read is busy, never idle, when the commit lands.
TEST_F(HeldRead, AnotherProcessCommitIsSeenAtOnceByABusyReader) {
  BusyReader busy(path, GetC1);
  busy.Await(100);
  for (const char *name : {"FromPeer", "Again"}) {
    ASSERT_EQ(Peer(path + " update C3 " + name), "0");
    ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C3", 6)), 0);
    EXPECT_EQ(Name(f->record), name);
  }
  ASSERT_EQ(Peer(path + " insert C6 Newcomer"), "0");
  ASSERT_EQ(f->Op(BOP_GET_LAST), 0);
  EXPECT_EQ(Name(f->record), "Newcomer");
  EXPECT_FALSE(busy.failed());
}

// Writes of this process right after a read it holds: each goes through
// (nothing waits for the held read, nothing writes into its snapshot) and
// another connection reads what it wrote.
struct WriteCase {
  const char *name;
  std::function<int16_t(Btr &)> write;
  const char *sql;  // counts 1 in the file once the write is there
};

void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

class HeldReadWrites : public HeldRead, public ::testing::WithParamInterface<WriteCase> {};

int16_t Txn(uint16_t op) { return BTRCALL(op, nullptr, nullptr, nullptr, nullptr, 0, 0); }

TEST_P(HeldReadWrites, AWriteAfterAHeldReadIsCommittedWhole) {
  const WriteCase &c = GetParam();
  ASSERT_EQ(GetC1(*f), 0);
  ASSERT_EQ(c.write(*f), 0);
  Db db = Raw(path);
  sqlite3_stmt *s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), c.sql, -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 1) << "the write is not in the file";
  sqlite3_finalize(s);
  // And this process reads on from its own write.
  ASSERT_EQ(f->Op(BOP_GET_LAST, 2), 0);
  ASSERT_EQ(sqlite3_exec(db.get(), "BEGIN IMMEDIATE; COMMIT", nullptr, nullptr, nullptr), SQLITE_OK)
      << "this process kept the write lock";
}

INSTANTIATE_TEST_SUITE_P(
    HeldRead, HeldReadWrites,
    ::testing::Values(
        WriteCase{"insert", [](Btr &b) { return b.Insert(Rec("C7", "lee", "F7", 7)); },
                  "SELECT count(*) FROM korvo_record WHERE k0 = X'433700000002'"},
        WriteCase{"update", [](Btr &b) { return b.Update(Rec("C1", "smith", "F1", 0x61)); },
                  "SELECT count(*) FROM korvo_record WHERE k0 = X'433100000002' AND hex(data) LIKE '%61'"},
        WriteCase{"delete", [](Btr &b) { return b.Op(BOP_DELETE); },
                  "SELECT count(*) = 0 FROM korvo_record WHERE k0 = X'433100000002'"},
        WriteCase{"transaction",
                  [](Btr &b) {
                    if (const int16_t st = Txn(BOP_BEGIN_TRANSACTION)) return st;
                    const int16_t st = b.Update(Rec("C1", "smith", "F1", 0x62));
                    if (st != 0) return Txn(BOP_ABORT_TRANSACTION), st;
                    return Txn(BOP_END_TRANSACTION);
                  },
                  "SELECT count(*) FROM korvo_record WHERE k0 = X'433100000002' AND hex(data) LIKE '%62'"},
        WriteCase{"create_index",
                  [](Btr &b) {
                    std::vector<uint8_t> segs = BuildSpec(kRecLen, {{{32, 1, 0, BTYPE_UNSIGNED}}});
                    segs.erase(segs.begin(), segs.begin() + BSPEC_FILE_SIZE);
                    uint32_t len = static_cast<uint32_t>(segs.size());
                    return BTRCALL(BOP_CREATE_INDEX, b.block, segs.data(), &len, nullptr, 0, 0);
                  },
                  "SELECT count(*) FROM pragma_table_info('korvo_record') WHERE name = 'k3'"}),
    [](const auto &p) { return std::string(p.param.name); });

// A program showing a record and making no calls: its read ends on its own
// once idle, and another process's checkpoint empties the log.
TEST_F(HeldRead, AnIdleReadLetsAnotherProcessEmptyTheLog) {
  Db db = Raw(path);
  ASSERT_NO_FATAL_FAILURE(Retag(db.get(), "C2", "Jones", "F2", 0x70));  // frames in the log
  ASSERT_EQ(GetC1(*f), 0);
  EXPECT_EQ(Peer(path + " checkpoint -"), "0") << "a held read kept the log busy";
}

// A reader that never pauses: its read is begun again within a bound, and
// a checkpoint finds the moment to empty the log.
TEST_F(HeldRead, ABusyReadStillLetsTheLogBeEmptied) {
  Db db = Raw(path);
  ASSERT_NO_FATAL_FAILURE(Retag(db.get(), "C2", "Jones", "F2", 0x71));
  BusyReader busy(path, GetC1);
  busy.Await(100);
  EXPECT_TRUE(LogEmptied(db.get())) << "a busy reader kept the log busy";
  EXPECT_FALSE(busy.failed());
}

// Blocks open, read and closed again and again, with pauses about as long
// as the releaser's idle bound, while another thread does the same on a
// second file: the releaser meets files closing under it. What stays open
// at the end is let go once idle.
TEST_F(HeldRead, FilesClosingWhileTheReleaserRuns) {
  const std::string other = dir.File("other.btr");
  ASSERT_EQ(CreateFile(other, CompanyLikeSpec()), 0);
  auto churn = [](const std::string &file, int seed) {
    int failures = 0;
    for (int i = 0; i < 60; ++i) {
      Btr b(kRecLen);
      if (b.Open(file) != 0) ++failures;
      b.Op(BOP_GET_FIRST);
      std::this_thread::sleep_for(std::chrono::milliseconds((i * 7 + seed) % 25));
      if (b.Close() != 0) ++failures;
    }
    return failures;
  };
  int otherFailures = -1;
  std::thread t([&] { otherFailures = churn(other, 3); });
  EXPECT_EQ(churn(path, 0), 0);
  t.join();
  EXPECT_EQ(otherFailures, 0);
  ASSERT_EQ(GetC1(*f), 0);  // the fixture's block stays open, its read held
  Db db = Raw(path);
  ASSERT_NO_FATAL_FAILURE(Retag(db.get(), "C2", "Jones", "F2", 0x72));
  EXPECT_TRUE(LogEmptied(db.get()));
}

}  // namespace
}  // namespace korvo::test
