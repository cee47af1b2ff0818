// Get By Percentage and Find Percentage: places along a key and in physical
// order, both ways, on keys added by Create Index too, and the statuses of each.
#include <sqlite3.h>

#include <korvo/recmgr_tools.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <random>

#include "more_ops_support.h"
#include "peer_run.h"

namespace korvo::test {
namespace {

constexpr uint32_t kRecords = 101;  // ranks 0..100: a percent a record

// The ids 0..100 inserted in a shuffled order; the name (key 1, with
// duplicates) is the id's last digit.
class Percentage : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("pct.btr");
    ASSERT_EQ(CreateFile(path, SmallSpec()), 0);
    ASSERT_EQ(f.Open(path), 0);
    order.resize(kRecords);
    std::iota(order.begin(), order.end(), 0u);
    std::shuffle(order.begin(), order.end(), std::mt19937(24));
    for (uint32_t id : order) ASSERT_EQ(f.Insert(SmallRecord(id, std::string(1, char('0' + id % 10)))), 0);
  }
  int16_t ByPercentage(uint16_t fraction, int8_t key, Bytes *rec) {
    *rec = LE(fraction, 2);
    rec->resize(kSmallRec, 0);
    return Call(f, BOP_GET_BY_PERCENTAGE, rec, key);
  }
  int16_t Find(int8_t key, uint16_t *fraction, uint32_t pos = 0) {
    Bytes data = LE(pos, 4);
    const int16_t st = Call(f, BOP_FIND_PERCENTAGE, &data, key);
    *fraction = st == 0 && data.size() == 2 ? SpecLoad16(data.data(), 0) : 0xFFFF;
    return st;
  }
  TempDir dir;
  std::string path;
  Btr f{kSmallRec};
  std::vector<uint32_t> order;
};

TEST_F(Percentage, ReadsThePlaceOnAKeyAndInPhysicalOrder) {
  struct Case {
    uint16_t fraction;
    int8_t key;
    uint32_t rank;  // in key 0's order (the id), or in arrival order
  };
  const Case cases[] = {{0, 0, 0}, {10000, 0, 100}, {5000, 0, 50}, {2550, 0, 26}, {2549, 0, 25},
                        {0, -1, 0}, {10000, -1, 100}, {3333, -1, 33}};
  for (const Case &c : cases) {
    Bytes rec;
    ASSERT_EQ(ByPercentage(c.fraction, c.key, &rec), 0) << c.fraction << " on " << int{c.key};
    const uint32_t want = c.key < 0 ? order[c.rank] : c.rank;
    EXPECT_EQ(IdOf(rec), want) << c.fraction << " on " << int{c.key};
    if (c.key == 0) {
      // Read as by Get Equal: its key value, and the block on that path.
      EXPECT_EQ(SpecLoad32(f.key, 0), want);
      Bytes next(kSmallRec);
      EXPECT_EQ(Call(f, BOP_GET_NEXT, &next, 0), want == 100 ? BSTATUS_END_OF_FILE : BSTATUS_SUCCESS);
    } else {
      Bytes next(kSmallRec);
      EXPECT_EQ(Call(f, BOP_STEP_NEXT, &next, 0), c.rank == 100 ? BSTATUS_END_OF_FILE : BSTATUS_SUCCESS);
      if (c.rank < 100) {
        EXPECT_EQ(IdOf(next), order[c.rank + 1]);
      }
    }
  }
}

TEST_F(Percentage, FindsWhatItReadsBackOnEveryKey) {
  for (int8_t key : {int8_t{0}, int8_t{1}}) {
    ASSERT_EQ(f.Op(BOP_GET_FIRST, key), 0);
    for (uint32_t rank = 0;; ++rank) {
      uint16_t fraction = 0;
      ASSERT_EQ(Find(key, &fraction), 0);
      EXPECT_EQ(fraction, rank * 100) << "rank " << rank << " on key " << int{key};
      const uint32_t id = IdOf(f.record);
      Bytes back;
      ASSERT_EQ(ByPercentage(fraction, key, &back), 0);
      EXPECT_EQ(IdOf(back), id) << "duplicates on key 1 come back as the one found";
      if (f.Op(BOP_GET_NEXT, key) != 0) break;
    }
  }
  // Physical order: the place of a position.
  ASSERT_EQ(f.Op(BOP_STEP_FIRST), 0);
  for (uint32_t rank = 0; rank < kRecords; ++rank, f.Op(BOP_STEP_NEXT)) {
    uint16_t fraction = 0;
    ASSERT_EQ(Find(-1, &fraction, f.Position()), 0);
    EXPECT_EQ(fraction, rank * 100);
  }
}

// Keys made by Create Index over records already there, and the keys
// beside them: every place either operation gives is the one a walk finds.
struct AddedKeyCase {
  std::string name;
  std::vector<std::vector<SegmentSpec>> keys;  // the file's at Create
  SegmentSpec added;
  std::vector<int8_t> walked;                  // the keys compared, after
  friend void PrintTo(const AddedKeyCase &c, std::ostream *os) { *os << c.name; }
};

class PercentageAfterCreateIndex : public ::testing::TestWithParam<AddedKeyCase> {};

TEST_P(PercentageAfterCreateIndex, PlacesAreTheWalks) {
  constexpr uint32_t kMany = 300;
  TempDir dir;
  const std::string path = dir.File("added.btr");
  ASSERT_EQ(CreateFile(path, BuildSpec(kSmallRec, GetParam().keys)), 0);
  Btr f(kSmallRec);
  ASSERT_EQ(f.Open(path), 0);
  std::vector<uint32_t> ids(kMany);
  std::iota(ids.begin(), ids.end(), 0u);
  std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
  // Every seventh name empty: a null key of zeros leaves it out.
  for (uint32_t id : ids) ASSERT_EQ(f.Insert(SmallRecord(id, id % 7 ? std::string(1, char('a' + id % 5)) : "")), 0);
  Bytes segs = BuildSpec(kSmallRec, {{GetParam().added}});
  segs.erase(segs.begin(), segs.begin() + BSPEC_FILE_SIZE);
  uint32_t len = static_cast<uint32_t>(segs.size());
  ASSERT_EQ(BTRCALL(BOP_CREATE_INDEX, f.block, segs.data(), &len, nullptr, 0, 0), 0);

  for (int8_t key : GetParam().walked) {
    std::vector<uint32_t> walk;
    std::vector<uint16_t> found;
    for (int16_t st = f.Op(BOP_GET_FIRST, key); st == 0; st = f.Op(BOP_GET_NEXT, key)) {
      walk.push_back(IdOf(f.record));
      Bytes fraction = {0, 0};
      ASSERT_EQ(Call(f, BOP_FIND_PERCENTAGE, &fraction, key), 0);
      found.push_back(SpecLoad16(fraction.data(), 0));
    }
    ASSERT_EQ(walk.size(), GetParam().added.flags & BKEY_NULL && key == 1 ? kMany - kMany / 7 - 1 : kMany);
    const uint32_t last = static_cast<uint32_t>(walk.size() - 1);
    for (uint32_t rank = 0; rank <= last; ++rank)
      EXPECT_EQ(found[rank], static_cast<uint16_t>((rank * 10000 + last / 2) / last))
          << "rank " << rank << " on key " << int{key};
    for (const uint16_t fraction : std::initializer_list<uint16_t>{0, 1, 17, 2500, 3333, 5000, 6667, 9950, 9999, 10000}) {
      Bytes rec = LE(fraction, 2);
      rec.resize(kSmallRec, 0);
      ASSERT_EQ(Call(f, BOP_GET_BY_PERCENTAGE, &rec, key), 0);
      EXPECT_EQ(IdOf(rec), walk[(fraction * last + 5000) / 10000]) << fraction << " on key " << int{key};
    }
  }
}

const SegmentSpec kId{1, 4, 0, BTYPE_UNSIGNED};

INSTANTIATE_TEST_SUITE_P(
    Keys, PercentageAfterCreateIndex,
    ::testing::Values(AddedKeyCase{"names_beside_key_0", {{kId}}, {5, 8, BKEY_DUPLICATES, BTYPE_STRING}, {0, 1}},
                      AddedKeyCase{"key_0_of_a_keyless_file", {}, kId, {0}},
                      AddedKeyCase{"null_names_beside_key_0",
                                   {{kId}},
                                   {5, 8, BKEY_DUPLICATES | BKEY_NULL, BTYPE_STRING, -1, 0},
                                   {0, 1}}),
    [](const auto &c) { return c.param.name; });

// However the file changed since the last call, through this block,
// another open of it, another process or a transaction undone, each place
// either operation gives is within a hundredth of the rows of the true one,
// and the ends are the ends. Every round changes far more than a hundredth
// of the rows, so a place kept from before it would be off.
class PercentageAfterChanges : public ::testing::Test {
 protected:
  static constexpr uint32_t kStart = 3000;  // even ids 0, 2, ...; odd ones come later, among them

  void SetUp() override {
    path = dir.File("moving.btr");
    ASSERT_EQ(CreateFile(path, SmallSpec()), 0);
    ASSERT_EQ(f.Open(path), 0);
    std::vector<uint32_t> ids(kStart);
    for (uint32_t i = 0; i < kStart; ++i) ids[i] = 2 * i;
    std::shuffle(ids.begin(), ids.end(), rng);
    ASSERT_EQ(Batch([&] { return InsertAll(f, ids); }), 0);
  }
  // `more` records after the first ones (ids from 2 kStart on), in one transaction.
  void Grow(uint32_t more) { ASSERT_EQ(Batch([&] { return InsertAll(f, Ids(2 * kStart, 2 * (kStart + more), 2)); }), 0); }
  static Bytes Rec(uint32_t id, char name = 0) {
    return SmallRecord(id, std::string(1, name != 0 ? name : char('a' + id % 26)));
  }
  static int16_t InsertAll(Btr &b, const std::vector<uint32_t> &ids) {
    for (uint32_t id : ids)
      if (const int16_t st = b.Insert(Rec(id))) return st;
    return 0;
  }
  // `work` in one transaction of the process's: durable once, not per record.
  static int16_t Batch(const std::function<int16_t()> &work) {
    if (const int16_t st = BTRCALL(BOP_BEGIN_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0)) return st;
    const int16_t st = work();
    return BTRCALL(st == 0 ? BOP_END_TRANSACTION : BOP_ABORT_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0) |
           st;
  }
  std::vector<uint32_t> Ids(uint32_t from, uint32_t to, uint32_t by) {
    std::vector<uint32_t> ids;
    for (uint32_t id = from; id < to; id += by) ids.push_back(id);
    std::shuffle(ids.begin(), ids.end(), rng);
    return ids;
  }
  static int64_t RankOf(int64_t fraction, int64_t rows) { return (fraction * (rows - 1) + 5000) / 10000; }

  // Walks `key` (-1: physical order), noting each record's rank by its id
  // and calling `at` on each; gives the number of records.
  int64_t Walk(int8_t key, std::map<uint32_t, int64_t> *rankOf, const std::function<void(int64_t)> &at = nullptr) {
    const bool physical = key < 0;
    const int8_t walked = physical ? 0 : key;
    int64_t n = 0;
    for (int16_t st = f.Op(physical ? BOP_STEP_FIRST : BOP_GET_FIRST, walked); st == 0;
         st = f.Op(physical ? BOP_STEP_NEXT : BOP_GET_NEXT, walked), ++n) {
      (*rankOf)[IdOf(f.record)] = n;
      if (at) at(n);
    }
    return n;
  }

  // Another process's Get By Percentage on each path, against this one's walk.
  void ExpectPeerWithinAPercent(const std::string &when) {
    const uint16_t fractions[] = {1, 777, 2500, 5000, 6001, 9999};
    for (const int8_t key : {int8_t{0}, int8_t{1}, int8_t{-1}}) {
      SCOPED_TRACE(when + ", another process, key " + std::to_string(key));
      std::map<uint32_t, int64_t> rankOf;
      const int64_t n = Walk(key, &rankOf);
      std::string asked, want;
      for (const uint16_t fraction : fractions) (asked += asked.empty() ? "" : ",") += std::to_string(fraction);
      const std::string out = Peer(path + " percent " + std::to_string(key) + " " + asked);
      std::size_t at = 0;
      for (const uint16_t fraction : fractions) {
        const std::size_t bar = out.find('|', at);
        ASSERT_NE(bar, std::string::npos) << out;
        const auto id = static_cast<uint32_t>(std::stoul(out.substr(at, bar - at)));
        at = bar + 1;
        ASSERT_EQ(rankOf.count(id), 1u) << out;
        EXPECT_LE(std::abs(rankOf[id] - RankOf(fraction, n)), n / 100) << "Get at " << fraction << " of " << n;
      }
      EXPECT_EQ(out.substr(at), "0");
    }
  }

  // The sketches the file keeps (disk only: empty on a server), by name.
  std::vector<std::string> Kept() {
    std::vector<std::string> names;
    if (OnServer()) return names;
    sqlite3 *db = nullptr;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT name FROM korvo_meta WHERE name LIKE 'places %' ORDER BY name", -1, &s,
                           nullptr) == SQLITE_OK)
      while (sqlite3_step(s) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return names;
  }
  // Straight through SQLite, while nobody has the file open.
  void Exec(const std::string &sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }
  const std::vector<std::string> kAllKept{"places key 0", "places key 1", "places physical"};

  // Walks key 0, key 1 and physical order, asking Find Percentage at every
  // 37th record and at both ends, then Get By Percentage at fractions
  // across the whole: each answer against the walk's ranks.
  void ExpectWithinAPercent(const std::string &when) {
    for (const int8_t key : {int8_t{0}, int8_t{1}, int8_t{-1}}) {
      SCOPED_TRACE(when + ", key " + std::to_string(key));
      const bool physical = key < 0;
      const int8_t walked = physical ? 0 : key;
      std::map<uint32_t, int64_t> rankOf;
      std::vector<std::pair<int64_t, uint16_t>> found;  // a rank and the fraction Find gave there
      const auto find = [&](int64_t rank) {
        Bytes data = physical ? LE(f.Position(), 4) : Bytes{0, 0};
        ASSERT_EQ(Call(f, BOP_FIND_PERCENTAGE, &data, key), 0);
        found.emplace_back(rank, SpecLoad16(data.data(), 0));
      };
      const int64_t n = Walk(key, &rankOf, [&](int64_t rank) {
        if (rank % 37 == 0) find(rank);
      });
      ASSERT_GT(n, 100);
      ASSERT_EQ(f.Op(physical ? BOP_STEP_LAST : BOP_GET_LAST, walked), 0);
      find(n - 1);
      const int64_t slack = n / 100;
      for (const auto &[rank, fraction] : found) {
        EXPECT_LE(std::abs(RankOf(fraction, n) - rank), slack) << "Find at rank " << rank << " of " << n;
        if (rank == 0 || rank == n - 1) {
          EXPECT_EQ(fraction, rank == 0 ? 0 : 10000) << "the ends";
        }
      }
      for (const uint16_t fraction : std::initializer_list<uint16_t>{0, 1, 777, 2500, 5000, 6001, 9999, 10000}) {
        Bytes rec = LE(fraction, 2);
        rec.resize(kSmallRec, 0);
        ASSERT_EQ(Call(f, BOP_GET_BY_PERCENTAGE, &rec, key), 0);
        ASSERT_EQ(rankOf.count(IdOf(rec)), 1u);
        const int64_t rank = rankOf[IdOf(rec)];
        EXPECT_LE(std::abs(rank - RankOf(fraction, n)), slack) << "Get at " << fraction << " of " << n;
        if (fraction == 0 || fraction == 10000) {
          EXPECT_EQ(rank, fraction == 0 ? 0 : n - 1) << "the ends";
        }
      }
    }
  }

  TempDir dir;
  std::string path;
  Btr f{kSmallRec};
  std::mt19937 rng{45};
};

TEST_F(PercentageAfterChanges, StayWithinAPercentOfTheWalk) {
  ExpectWithinAPercent("at first");
  // This block: a tenth of key 0's front deleted, records added at its end.
  ASSERT_EQ(Batch([&] {
    for (uint32_t id : Ids(0, 600, 2)) {
      if (const int16_t st = f.Seek(BOP_GET_EQUAL, LE(id, 4))) return st;
      if (const int16_t st = f.Op(BOP_DELETE)) return st;
    }
    return InsertAll(f, Ids(2 * kStart + 1, 2 * kStart + 301, 2));
  }), 0);
  ExpectWithinAPercent("after this block's changes");
  // Another open of the file: a third of the names moved to the end of key 1.
  Btr other(kSmallRec);
  ASSERT_EQ(other.Open(path), 0);
  ASSERT_EQ(Batch([&] {
    for (uint32_t id : Ids(1000, 3000, 2)) {
      if (const int16_t st = other.Seek(BOP_GET_EQUAL, LE(id, 4))) return st;
      if (const int16_t st = other.Update(Rec(id, 'z'))) return st;
    }
    return int16_t{0};
  }), 0);
  ExpectWithinAPercent("after another open's updates");
  // Another process: the first 400 along key 0 deleted.
  EXPECT_EQ(Peer(path + " trim 400"), "0");
  ExpectWithinAPercent("after another process's deletes");
  // A transaction's changes seen inside it, then undone.
  ASSERT_EQ(BTRCALL(BOP_BEGIN_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  ASSERT_EQ(InsertAll(f, Ids(1, 1001, 2)), 0);
  ExpectWithinAPercent("inside a transaction");
  ASSERT_EQ(BTRCALL(BOP_ABORT_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  ExpectWithinAPercent("after its abort");
}

// The sketches the calls read are kept in the file (of paths of 8,192 rows
// and more): a new open, in this process or another, reads them there while
// the changes since stay within their slack (10,000 records: 39), and reads
// them anew past it, whoever made the changes. The file has none at first,
// as every file from before they were kept.
TEST_F(PercentageAfterChanges, KeptSketchesServeNewOpensWhileFresh) {
  ExpectWithinAPercent("3,000 records");
  EXPECT_TRUE(Kept().empty()) << "walked again as soon";
  Grow(7000);
  ExpectWithinAPercent("a file with no sketch kept");
  if (!OnServer()) {
    EXPECT_EQ(Kept(), kAllKept);
  }
  ASSERT_EQ(f.Close(), 0);
  EXPECT_EQ(Peer(path + " trim 5"), "0");
  ASSERT_EQ(f.Open(path), 0);
  ExpectWithinAPercent("a new open after a few changes of another process's");
  ExpectPeerWithinAPercent("a few changes");
  // Past the slack, with no open left: another process reads anew first.
  ASSERT_EQ(f.Close(), 0);
  EXPECT_EQ(Peer(path + " trim 600"), "0");
  ASSERT_EQ(f.Open(path), 0);
  ExpectPeerWithinAPercent("after another process's deletes past the slack");
  ExpectWithinAPercent("a new open after another process's deletes past the slack");
  // Past the slack through this open: another process reads what it kept.
  ASSERT_EQ(Batch([&] { return InsertAll(f, Ids(1, 1201, 2)); }), 0);
  ExpectWithinAPercent("after this open's inserts");
  ExpectPeerWithinAPercent("after another open's inserts");
}

// Changes that come one at a time between calls: past half its slack each
// call reads a piece of the next sketch, which takes over once whole. With
// 20,000 records (a slack of 79) that takes a few calls.
TEST_F(PercentageAfterChanges, StayWithinAPercentWhileChangesTrickleIn) {
  Grow(17000);
  ExpectWithinAPercent("at first");
  uint32_t id = 1;
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 40; ++i, id += 2) {
      ASSERT_EQ(f.Insert(Rec(id)), 0);
      Bytes rec = LE(5000, 2);
      rec.resize(kSmallRec, 0);
      ASSERT_EQ(Call(f, BOP_GET_BY_PERCENTAGE, &rec, static_cast<int8_t>(i % 2)), 0);
    }
    ExpectWithinAPercent("after " + std::to_string(id / 2) + " inserts, a call after each");
  }
}

// Whatever the file keeps that cannot serve is read anew: rows of a layout
// this build does not know, or cut short; a read-only open keeps nothing,
// and the file check passes a file that keeps sketches.
TEST_F(PercentageAfterChanges, KeptRowsThatCannotServeAreReadAnew) {
  KORVO_DISK_ONLY();
  Grow(7000);
  ExpectWithinAPercent("at first");
  ASSERT_EQ(f.Close(), 0);
  std::vector<std::string> problems;
  EXPECT_EQ(korvo::recmgr::CheckFile(path, &problems), 0) << (problems.empty() ? "" : problems[0]);
  Exec("UPDATE korvo_meta SET value = x'02' || substr(value, 2) WHERE name = 'places key 0';"
       "UPDATE korvo_meta SET value = substr(value, 1, length(value) - 3) WHERE name = 'places key 1';"
       "UPDATE korvo_meta SET value = x'01' WHERE name = 'places physical'");
  EXPECT_EQ(Peer(path + " trim 600"), "0");
  ASSERT_EQ(f.Open(path), 0);
  ExpectWithinAPercent("rows that cannot be read");
  ASSERT_EQ(f.Close(), 0);
  Exec("DELETE FROM korvo_meta WHERE name LIKE 'places %'");
  ASSERT_EQ(f.Open(path, BOPEN_READ_ONLY), 0);
  ExpectWithinAPercent("a read-only open");
  EXPECT_TRUE(Kept().empty());
}

// An encrypted file keeps its sketches encrypted with the rest.
TEST_F(PercentageAfterChanges, EncryptedFilesKeepTheirSketchesToo) {
  KORVO_DISK_ONLY();  // encrypted files
  Grow(7000);
  const std::string name("secret\0", 7);
  uint32_t len = static_cast<uint32_t>(name.size());
  std::string data = name;
  ASSERT_EQ(BTRCALL(BOP_SET_OWNER, f.block, data.data(), &len, const_cast<char *>(name.data()),
                    static_cast<uint8_t>(name.size()), BOWNER_ENCRYPTED),
            0);
  ExpectWithinAPercent("encrypted");
  ASSERT_EQ(f.Close(), 0);
  ASSERT_EQ(f.OpenNamed(path, name), 0);
  ExpectWithinAPercent("encrypted, a new open");
}

TEST_F(Percentage, Statuses) {
  Bytes rec;
  EXPECT_EQ(ByPercentage(10001, 0, &rec), BSTATUS_INVALID_OPERATION);
  EXPECT_EQ(ByPercentage(0, 2, &rec), BSTATUS_INVALID_KEY);
  EXPECT_EQ(ByPercentage(0, -2, &rec), BSTATUS_INVALID_KEY);
  rec = LE(0, 2);
  EXPECT_EQ(Call(f, BOP_GET_BY_PERCENTAGE, &rec, 0), BSTATUS_DATA_BUFFER) << "no room for the record";
  rec = {0};
  EXPECT_EQ(Call(f, BOP_GET_BY_PERCENTAGE, &rec, -1), BSTATUS_DATA_BUFFER);

  uint16_t fraction = 0;
  Btr fresh(kSmallRec);
  ASSERT_EQ(fresh.Open(path), 0);
  Bytes none = {0, 0};
  EXPECT_EQ(Call(fresh, BOP_FIND_PERCENTAGE, &none, 0), BSTATUS_INVALID_POSITION) << "no current record";
  ASSERT_EQ(f.Op(BOP_GET_FIRST, 0), 0);
  EXPECT_EQ(Find(1, &fraction), BSTATUS_DIFFERENT_KEY);
  EXPECT_EQ(Find(3, &fraction), BSTATUS_INVALID_KEY);
  EXPECT_EQ(Find(-1, &fraction, 999999), BSTATUS_INVALID_DATA_ACCESS);
  Bytes one = {0};
  EXPECT_EQ(Call(f, BOP_FIND_PERCENTAGE, &one, 0), BSTATUS_DATA_BUFFER);
  ASSERT_EQ(f.Op(BOP_DELETE), 0);
  EXPECT_EQ(Find(0, &fraction), BSTATUS_INVALID_POSITION) << "its record was deleted";

  TempDir other;
  Btr empty(kSmallRec);
  ASSERT_EQ(CreateFile(other.File("empty.btr"), SmallSpec()), 0);
  ASSERT_EQ(empty.Open(other.File("empty.btr")), 0);
  for (int8_t key : {int8_t{0}, int8_t{-1}}) {
    Bytes data = LE(5000, 2);
    data.resize(kSmallRec);
    EXPECT_EQ(Call(empty, BOP_GET_BY_PERCENTAGE, &data, key), BSTATUS_END_OF_FILE);
  }
}

}  // namespace
}  // namespace korvo::test
