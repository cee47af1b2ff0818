// Damaged copies of a sound file: cut short, bytes flipped, the header
// zeroed, our tables dropped or altered behind the record manager's back,
// or not a database at all. Every operation answers with a status, never a
// crash or a hang, and the check reports the damage. Where a flipped byte
// falls inside a record's plain data no check can see it (the layout keeps
// no checksum of its own): those are counted, and only those may pass the
// check with contents that differ.
#include <gtest/gtest.h>
#include <korvo/recmgr_tools.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "inventory.h"
#include "values.h"

namespace korvo::test {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void WriteBytes(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}


bool KnownStatus(int16_t st) {
  static const int16_t known[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 18, 21, 22, 30, 43, 46, 80, 85};
  return std::find(std::begin(known), std::end(known), st) != std::end(known);
}

// The good file holds kMadeRecords records less the deleted ones: a walk
// over a damaged copy that goes on for ten times as many steps goes round in
// a circle. Bounded by count, so that a circle costs little.
constexpr uint32_t kMadeRecords = 400;
constexpr int kLongestWalk = 10 * kMadeRecords;

// Every kind of call on a damaged file; the statuses that were not known.
std::vector<std::string> Exercise(const std::string &path) {
  std::vector<std::string> odd;
  auto note = [&](const char *what, int16_t st) {
    if (!KnownStatus(st)) odd.push_back(std::string(what) + " gave " + std::to_string(st));
  };
  for (int8_t mode : {BOPEN_READ_ONLY, BOPEN_NORMAL}) {
    Btr f(ledger::kLength);
    const int16_t st = f.Open(path, mode);
    note("open", st);
    if (st != 0) continue;
    for (int8_t key = 0; key < 3; ++key) {
      int steps = 0;
      for (int16_t r = f.Op(BOP_GET_FIRST, key); r == 0 && steps < kLongestWalk; r = f.Op(BOP_GET_NEXT, key)) ++steps;
      if (steps >= kLongestWalk) odd.push_back("a path that never ends");
      steps = 0;
      for (int16_t r = f.Op(BOP_GET_LAST, key); r == 0 && steps < kLongestWalk; r = f.Op(BOP_GET_PREVIOUS, key)) ++steps;
      if (steps >= kLongestWalk) odd.push_back("a path back that never ends");
      note("get greater or equal", f.Seek(BOP_GET_GE, Int(30, 4), key));
      note("get less", f.Seek(BOP_GET_LESS, Int(30, 4), key));
      note("key only", f.Seek(BOP_GET_EQUAL + BOP_KEY_ONLY, Int(30, 4), key));
    }
    int steps = 0;
    for (int16_t r = f.Op(BOP_STEP_FIRST); r == 0 && steps < kLongestWalk; r = f.Op(BOP_STEP_NEXT)) ++steps;
    if (steps >= kLongestWalk) odd.push_back("a physical order that never ends");
    note("step last", f.Op(BOP_STEP_LAST));
    note("get equal", f.Seek(BOP_GET_EQUAL, Int(17, 4)));
    note("get position", f.Op(BOP_GET_POSITION));
    note("update", f.Update(LedgerRecord(17, 9)));
    note("delete", f.Op(BOP_DELETE));
    note("insert", f.Insert(LedgerRecord(5000, 1)));
    note("get direct", f.Op(BOP_GET_DIRECT));
    std::vector<uint8_t> stat(512);
    uint32_t len = 512;
    note("stat", BTRCALL(BOP_STAT, f.block, stat.data(), &len, f.key, 255, 0));
    std::string value;
    note("get tool data", korvo::recmgr::GetToolData(f.block, "description", &value));
    note("set tool data", korvo::recmgr::SetToolData(f.block, "note", "x"));
    std::vector<uint8_t> batch = LedgerRecord(5001, 1);
    note("bulk insert", korvo::recmgr::BulkInsert(f.block, batch.data(), 1, nullptr));
  }
  BTRCALL(BOP_RESET, nullptr, nullptr, nullptr, nullptr, 0, 0);
  return odd;
}

class DamagedFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    good = dir->File("good.btr");
    MakeGood(good);
    if (HasFailure()) return;
    bytes = ReadBytes(good);
    contents = ReadLedger(good).records;
    ASSERT_EQ(CheckSound(good), std::vector<std::string>{});
    // The same records in a file of the first format, which programs of an
    // older record manager made (and may still make).
    goodV1 = dir->File("good-v1.btr");
    setenv("KORVO_RECMGR_CREATE_FORMAT", "1", 1);
    MakeGood(goodV1);
    unsetenv("KORVO_RECMGR_CREATE_FORMAT");
    if (HasFailure()) return;
    ASSERT_EQ(ReadLedger(goodV1).records.size(), contents.size());
    ASSERT_EQ(CheckSound(goodV1), std::vector<std::string>{});
  }
  static void MakeGood(const std::string &path) {
    ASSERT_EQ(CreateFile(path, ledger::Spec()), 0);
    Btr f(ledger::kLength);
    ASSERT_EQ(f.Open(path), 0);
    for (uint32_t id = 1; id <= kMadeRecords; ++id) ASSERT_EQ(f.Insert(LedgerRecord(id, id % 5)), 0);
    for (uint32_t id = 1; id <= kMadeRecords; id += 7) {  // leave free pages and gaps behind
      ASSERT_EQ(f.Seek(BOP_GET_EQUAL, Int(id, 4)), 0);
      ASSERT_EQ(f.Op(BOP_DELETE), 0);
    }
    ASSERT_EQ(korvo::recmgr::SetToolData(f.block, "note", "kept for a tool"), 0);
    f.Close();
    BTRCALL(BOP_RESET, nullptr, nullptr, nullptr, nullptr, 0, 0);
    // The WAL stays beside a closed file, but empty.
    ASSERT_TRUE(!fs::exists(path + "-wal") || fs::file_size(path + "-wal") == 0) << "all of it in the file itself";
  }
  static void TearDownTestSuite() {
    std::printf("damaged files tried: %d (%d reported, %d harmless, %d changed plain data unseen)\n", tried,
                reported, harmless, unseen);
    delete dir;
  }

  // Writes `damaged` beside the good file, runs every call on it, and
  // checks what the check says.
  enum class Expect { Reported, ReportedOrHarmless };
  void Try(const std::string &name, const std::string &damaged, Expect expect) {
    SCOPED_TRACE(name);
    const std::string path = dir->File("damaged.btr");
    for (const char *suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
    WriteBytes(path, damaged);
    Judge(name, path, expect);
  }
  void Judge(const std::string &name, const std::string &path, Expect expect) {
    ++tried;
    // The check first, on the damage as it was made.
    const std::vector<std::string> problems = CheckSound(path);
    const Inventory inv = ReadLedger(path);
    std::vector<std::vector<uint8_t>> raw;  // along key 0, whole or not
    {
      Btr f(ledger::kLength);
      if (f.Open(path, BOPEN_READ_ONLY) == 0)
        for (int16_t st = f.Op(BOP_GET_FIRST); st == 0 && raw.size() <= contents.size(); st = f.Op(BOP_GET_NEXT))
          raw.push_back(f.record);
    }
    // Then every call, which may change it.
    EXPECT_EQ(Exercise(path), std::vector<std::string>{});
    if (!problems.empty()) {
      ++reported;
      return;
    }
    ASSERT_EQ(expect, Expect::ReportedOrHarmless) << name << ": the check found nothing";
    ASSERT_EQ(inv.openStatus, 0) << name << ": the check found nothing, yet it does not open";
    BTRCALL(BOP_RESET, nullptr, nullptr, nullptr, nullptr, 0, 0);
    if (inv.records.size() == contents.size() &&
        std::equal(inv.records.begin(), inv.records.end(), contents.begin(),
                   [](const auto &a, const auto &b) { return a.first == b.first && a.second.version == b.second.version; }) &&
        inv.problems.empty()) {
      ++harmless;
      return;
    }
    // Passed the check with other contents: only a record's plain data may
    // differ, never which records there are nor their keys.
    ASSERT_EQ(raw.size(), contents.size()) << name << ": records gone or added unseen by the check";
    auto it = contents.begin();
    for (const auto &r : raw) {
      const std::vector<uint8_t> was = (it++)->second.Bytes();
      // The key bytes that count: the id, the group's length and characters
      // (what follows them is no part of the key), the version.
      const std::size_t groupEnd = 5 + std::min<std::size_t>(was[4], 9);
      ASSERT_TRUE(std::equal(was.begin(), was.begin() + static_cast<std::ptrdiff_t>(groupEnd), r.begin()) &&
                  std::equal(was.begin() + 14, was.begin() + ledger::kKeyBytes, r.begin() + 14))
          << name << ": a key changed unseen by the check";
    }
    ++unseen;
  }

  static TempDir *dir;
  static std::string good, goodV1, bytes;
  static std::map<uint32_t, ledger::Rec> contents;
  static int tried, reported, harmless, unseen;
};
TempDir *DamagedFiles::dir = nullptr;
std::string DamagedFiles::good, DamagedFiles::goodV1, DamagedFiles::bytes;
std::map<uint32_t, ledger::Rec> DamagedFiles::contents;
int DamagedFiles::tried = 0, DamagedFiles::reported = 0, DamagedFiles::harmless = 0, DamagedFiles::unseen = 0;

TEST_F(DamagedFiles, CutShort) {
  const std::size_t page = 4096, pages = bytes.size() / page;
  ASSERT_GT(pages, 8u);
  for (std::size_t cut : {std::size_t{1}, std::size_t{50}, std::size_t{100}, std::size_t{101}, std::size_t{512},
                          page - 1, page, page + 1, 2 * page, bytes.size() / 2, bytes.size() - page,
                          bytes.size() - page + 100, bytes.size() - 1})
    Try("cut at " + std::to_string(cut), bytes.substr(0, cut), Expect::Reported);
  for (std::size_t p = 1; p < pages; ++p)  // at every page but the first
    Try("cut at page " + std::to_string(p), bytes.substr(0, p * page), Expect::Reported);
}

TEST_F(DamagedFiles, HeaderBytesSetOneByOne) {
  for (std::size_t at = 0; at < 100; ++at) {
    std::string d = bytes;
    d[at] = static_cast<char>(d[at] ^ 0xFF);
    Try("header byte " + std::to_string(at) + " inverted", d, Expect::ReportedOrHarmless);
  }
  std::string zero = bytes;
  std::fill(zero.begin(), zero.begin() + 100, '\0');
  Try("zeroed header", zero, Expect::Reported);
  std::string zeroPage = bytes;
  std::fill(zeroPage.begin(), zeroPage.begin() + 4096, '\0');
  Try("zeroed first page", zeroPage, Expect::Reported);
}

TEST_F(DamagedFiles, BytesFlippedAtRandomOffsets) {
  std::mt19937 rng(20260611);
  for (int i = 0; i < 150; ++i) {
    std::string d = bytes;
    const int flips = 1 + static_cast<int>(rng() % 4);
    std::string where;
    for (int j = 0; j < flips; ++j) {
      const std::size_t at = rng() % d.size();
      d[at] = static_cast<char>(d[at] ^ (1 + rng() % 255));
      where += " " + std::to_string(at);
    }
    Try("flipped at" + where, d, Expect::ReportedOrHarmless);
  }
  // Whole pages of garbage.
  for (std::size_t p = 1; p < bytes.size() / 4096; ++p) {
    std::string d = bytes;
    for (std::size_t i = 0; i < 4096; ++i) d[p * 4096 + i] = static_cast<char>(rng());
    Try("garbage page " + std::to_string(p), d, Expect::ReportedOrHarmless);
  }
}

TEST_F(DamagedFiles, NotADatabase) {
  Try("empty", "", Expect::Reported);
  Try("plain text", "code,name\n1,Smith\n2,Jones\n", Expect::Reported);
  Try("text as long as the file", std::string(bytes.size(), 'x'), Expect::Reported);
  std::string header = "SQLite format 3";
  header.push_back('\0');
  Try("header only", header, Expect::Reported);
}

// Which files an edit applies to: both formats, or only the one whose
// tables it names (the first keeps records by position with key 0 in an
// index and SQLite's sequence; the second keeps them in key 0's order with
// an index of positions and a counter of its own).
enum Formats : unsigned { kV1 = 1, kV2 = 2, kBoth = 3 };
struct Edit {
  const char *sql;
  unsigned formats;
};

// Our tables altered with the sqlite3 tool, as someone might by hand.
TEST_F(DamagedFiles, TablesAlteredBehindOurBack) {
  if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "no sqlite3 tool";
  const Edit edits[] = {
      {"DROP INDEX korvo_key0", kV1},
      {"DROP INDEX korvo_key1", kBoth},
      {"DROP INDEX korvo_key2; CREATE INDEX korvo_key2 ON korvo_record(k2)", kBoth},
      {"DROP INDEX korvo_key0; CREATE INDEX korvo_key0 ON korvo_record(k0)", kV1},
      {"DROP INDEX korvo_key0; CREATE UNIQUE INDEX korvo_key0 ON korvo_record(k0) WHERE pos > 10", kV1},
      {"DROP INDEX korvo_key0; CREATE UNIQUE INDEX korvo_key0 ON korvo_record(d0, k0)", kV1},
      {"DROP INDEX korvo_key1; CREATE UNIQUE INDEX korvo_key1 ON korvo_record(k1, d1 DESC)", kBoth},
      {"DROP INDEX korvo_pos", kV2},
      {"DROP INDEX korvo_pos; CREATE INDEX korvo_pos ON korvo_record(pos)", kV2},
      {"DROP INDEX korvo_pos; CREATE UNIQUE INDEX korvo_pos ON korvo_record(pos) WHERE pos > 10", kV2},
      {"DROP INDEX korvo_pos; CREATE UNIQUE INDEX korvo_pos ON korvo_record(ver, pos)", kV2},
      {"DELETE FROM korvo_meta", kBoth},
      {"DELETE FROM korvo_meta WHERE name = 'spec'", kBoth},
      {"UPDATE korvo_meta SET value = x'00' WHERE name = 'spec'", kBoth},
      {"UPDATE korvo_meta SET value = 'korvo-recmgr 2' WHERE name = 'format'", kV1},
      {"UPDATE korvo_meta SET value = 'korvo-recmgr 1' WHERE name = 'format'", kV2},
      {"UPDATE korvo_meta SET value = 'korvo-recmgr 3' WHERE name = 'format'", kBoth},
      {"UPDATE korvo_meta SET value = substr(value, 1, 32) WHERE name = 'spec'", kBoth},
      {"DROP TABLE korvo_meta", kBoth},
      {"DROP TABLE korvo_tool", kBoth},
      {"DROP TABLE korvo_record", kBoth},
      {"UPDATE korvo_record SET data = x'00'", kBoth},
      {"UPDATE korvo_record SET data = x'00' WHERE pos = 100", kBoth},
      {"UPDATE korvo_record SET k0 = x'00000000' WHERE pos = 100", kBoth},
      {"UPDATE korvo_record SET d1 = 'x' WHERE pos = 100", kBoth},
      {"UPDATE korvo_record SET ver = 'x' WHERE pos = 100", kBoth},
      {"UPDATE korvo_record SET pos = 'x' WHERE pos = 100", kV2},
      {"UPDATE korvo_record SET pos = pos + 100000 WHERE pos = 100", kBoth},
      {"UPDATE sqlite_sequence SET seq = 3", kV1},
      {"DELETE FROM sqlite_sequence", kV1},
      {"UPDATE korvo_meta SET value = 3 WHERE name = 'last position'", kV2},
      {"UPDATE korvo_meta SET value = 'x' WHERE name = 'last position'", kV2},
      {"DELETE FROM korvo_meta WHERE name = 'last position'", kV2},
      {"INSERT INTO korvo_record(ver, data, k0, d0, k1, d1, k2, d2) VALUES (1, x'01', x'01', 0, x'01', 0, x'01', 0)",
       kV1},
      {"INSERT INTO korvo_record(pos, ver, data, k0, d0, k1, d1, k2, d2) "
       "VALUES (1, 1, x'01', x'01', 0, x'01', 0, x'01', 0)",
       kV2},
      // Every column and index as before, but the records no longer in key
      // 0's order.
      {"CREATE TABLE t AS SELECT * FROM korvo_record; DROP TABLE korvo_record; "
       "CREATE TABLE korvo_record(k0 BLOB NOT NULL, d0 INTEGER NOT NULL, pos INTEGER NOT NULL, ver INTEGER NOT NULL, "
       "data BLOB NOT NULL, k1 BLOB NOT NULL, d1 INTEGER NOT NULL, k2 BLOB NOT NULL, d2 INTEGER NOT NULL); "
       "INSERT INTO korvo_record SELECT * FROM t; DROP TABLE t; "
       "CREATE UNIQUE INDEX korvo_pos ON korvo_record(pos); CREATE UNIQUE INDEX korvo_key0 ON korvo_record(k0); "
       "CREATE UNIQUE INDEX korvo_key1 ON korvo_record(k1, d1); CREATE UNIQUE INDEX korvo_key2 ON korvo_record(k2, d2)",
       kV2},
      {"ALTER TABLE korvo_record RENAME TO other", kBoth},
      {"ALTER TABLE korvo_record RENAME COLUMN k1 TO kk", kBoth},
      {"ALTER TABLE korvo_record DROP COLUMN ver", kBoth},
      {"ALTER TABLE korvo_record ADD COLUMN extra NOT NULL DEFAULT 1", kBoth},
      {"CREATE TRIGGER gone AFTER INSERT ON korvo_record BEGIN DELETE FROM korvo_record; END", kBoth},
      {"CREATE TRIGGER stuck BEFORE UPDATE ON korvo_record BEGIN SELECT RAISE(ABORT, 'no'); END", kBoth},
      {"CREATE VIEW korvo_key3 AS SELECT 1", kBoth},
      {"PRAGMA journal_mode = DELETE", kBoth},
      {"PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, 'UNIQUE ', '') "
       "WHERE name = 'korvo_key0'",
       kV1},
      {"PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, 'UNIQUE ', '') "
       "WHERE name = 'korvo_pos'",
       kV2},
      {"PRAGMA writable_schema = ON; UPDATE sqlite_schema SET rootpage = 2 WHERE name = 'korvo_key1'", kBoth},
      {"PRAGMA writable_schema = ON; DELETE FROM sqlite_schema WHERE name = 'korvo_key2'", kBoth},
  };
  for (const Edit &edit : edits) {
    for (const unsigned format : {kV1, kV2}) {
      if ((edit.formats & format) == 0) continue;
      const std::string sql = edit.sql;
      const std::string path = dir->File("damaged.btr");
      for (const char *suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
      fs::copy_file(format == kV1 ? goodV1 : good, path);
      const std::string cmd = "/usr/bin/sqlite3 '" + path + "' \"" + sql + "\" >/dev/null 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << sql << " (format " << format << ")";
      // Another journal mode, a column more or a view leave the records as
      // they were; the rest is damage.
      const bool unchanged = sql.rfind("PRAGMA journal_mode", 0) == 0 ||
                             sql.find("ADD COLUMN") != std::string::npos || sql.rfind("CREATE VIEW", 0) == 0;
      Judge(sql + " (format " + std::to_string(format) + ")", path,
            unchanged ? Expect::ReportedOrHarmless : Expect::Reported);
    }
  }
}

// Without its unique index a key would take duplicates and Get Next would
// pass the second of two equal values by: such a file does not open.
TEST_F(DamagedFiles, AKeyIndexDroppedOrMadeNotUniqueKeepsTheFileShut) {
  if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "no sqlite3 tool";
  const Edit edits[] = {
      {"DROP INDEX korvo_key0", kV1},
      {"DROP INDEX korvo_key1; CREATE INDEX korvo_key1 ON korvo_record(k1, d1)", kBoth},
      {"DROP INDEX korvo_key2; CREATE UNIQUE INDEX korvo_key2 ON korvo_record(k2, d2) WHERE d2 > 0", kBoth},
      {"DROP INDEX korvo_pos; CREATE INDEX korvo_pos ON korvo_record(pos)", kV2},
  };
  for (const Edit &edit : edits) {
    for (const unsigned format : {kV1, kV2}) {
      if ((edit.formats & format) == 0) continue;
      SCOPED_TRACE(std::string(edit.sql) + " (format " + std::to_string(format) + ")");
      const std::string path = dir->File("unindexed.btr");
      for (const char *suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
      fs::copy_file(format == kV1 ? goodV1 : good, path);
      ASSERT_EQ(std::system(("/usr/bin/sqlite3 '" + path + "' \"" + edit.sql + "\"").c_str()), 0);
      for (int8_t mode : {BOPEN_NORMAL, BOPEN_READ_ONLY}) {
        Btr f(ledger::kLength);
        EXPECT_EQ(f.Open(path, mode), BSTATUS_IO_ERROR);
      }
      std::vector<std::string> problems;
      EXPECT_EQ(korvo::recmgr::CheckFile(path, &problems), BSTATUS_IO_ERROR);
    }
  }
}

}  // namespace
}  // namespace korvo::test
