// Get Next and Get Previous over long walks, with writes landing around the
// cursor between two calls: from another process, another block in this
// process, and this block itself. The cursor reads rows ahead in runs, so
// each case changes the file while rows it already read are waiting; the
// rest of the walk must show the file as it is now. A model of the file
// gives the expected order.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>

#include "company_fixture.h"

namespace korvo::test {
namespace {

constexpr int kRecords = 60;

std::string Fold(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Runs the peer process on the file and returns the status it printed.
std::string Peer(const std::string &args) {
  const std::string cmd = std::string(KORVO_PEER) + " " + args;
  std::unique_ptr<FILE, int (*)(FILE *)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char line[256];
  while (p && std::fgets(line, sizeof line, p.get())) out = std::string(line, std::strcspn(line, "\n"));
  return out;
}

// What the file holds, and its order along key 0 (code) and key 1 (name,
// case-insensitive, equal names in the order they took the name).
struct Model {
  struct Entry {
    std::string code, name;
    int tag;
    int seq;  // when the record took its name
  };
  std::vector<Entry> entries;
  int nextSeq = 0;

  void Add(const std::string &code, const std::string &name, int tag) {
    entries.push_back({code, name, tag, nextSeq++});
  }
  Entry *Find(const std::string &code) {
    for (Entry &e : entries)
      if (e.code == code) return &e;
    return nullptr;
  }
  void Rename(const std::string &code, const std::string &name) {
    Entry *e = Find(code);
    if (Fold(e->name) != Fold(name)) e->seq = nextSeq++;
    e->name = name;
  }
  void Remove(const std::string &code) {
    std::erase_if(entries, [&](const Entry &e) { return e.code == code; });
  }
  static std::tuple<std::string, int> Key(const Entry &e, int key) {
    return key == 0 ? std::make_tuple(e.code, 0) : std::make_tuple(Fold(e.name), e.seq);
  }
  // Tags of the records after `from` (before it when walking back), in order.
  std::vector<int> After(const std::tuple<std::string, int> &from, int key, bool forward) const {
    std::vector<Entry> rest;
    for (const Entry &e : entries)
      if (forward ? Key(e, key) > from : Key(e, key) < from) rest.push_back(e);
    std::sort(rest.begin(), rest.end(), [&](const Entry &a, const Entry &b) {
      return forward ? Key(a, key) < Key(b, key) : Key(a, key) > Key(b, key);
    });
    std::vector<int> tags;
    for (const Entry &e : rest) tags.push_back(e.tag);
    return tags;
  }
};

class CursorWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("walk.btr");
    ASSERT_EQ(CreateFile(path, CompanyLikeSpec()), 0);
    f = std::make_unique<Btr>(kRecLen);
    ASSERT_EQ(f->Open(path), 0);
    const char *names[] = {"adams", "Baker", "CLARK", "davis", "Evans"};
    for (int i = 0; i < kRecords; ++i) {
      char code[8], fixed[8];
      std::snprintf(code, sizeof code, "K%02d", i);
      std::snprintf(fixed, sizeof fixed, "F%02d", i);
      const std::string name = names[(i * 7) % 5];
      ASSERT_EQ(f->Insert(Rec(code, name, fixed, static_cast<uint8_t>(10 + i))), 0);
      model.Add(code, name, 10 + i);
    }
  }

  int Tag() const { return f->record.back(); }
  std::string Code() const { return std::string(f->record.begin() + 1, f->record.begin() + 1 + f->record[0]); }

  // Walks on from the current record to the end; the walk must end with
  // BSTATUS_END_OF_FILE.
  std::vector<int> Rest(uint16_t step, int8_t key) {
    std::vector<int> tags;
    int16_t st = 0;
    while ((st = f->Op(step, key)) == 0) tags.push_back(Tag());
    EXPECT_EQ(st, BSTATUS_END_OF_FILE);
    return tags;
  }

  TempDir dir;
  std::string path;
  std::unique_ptr<Btr> f;
  Model model;
};

// Who changes the file while the cursor stands on a record.
enum class Writer { Peer, OtherBlock, ThisBlock };
enum class Change { Insert, Rename, Delete };

struct WalkCase {
  const char *what;
  int8_t key;
  bool forward;
  int steps;  // calls before the change: inside the first run or a later one
  Writer writer;
  Change change;
  std::string code;  // the record changed ("" = the current record)
  std::string name;
};

void PrintTo(const WalkCase &c, std::ostream *os) { *os << c.what; }

class WritesAroundTheCursor : public CursorWalk, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(WritesAroundTheCursor, TheRestOfTheWalkShowsTheFileAsItIsNow) {
  const WalkCase &c = GetParam();
  const uint16_t start = c.forward ? BOP_GET_FIRST : BOP_GET_LAST;
  const uint16_t step = c.forward ? BOP_GET_NEXT : BOP_GET_PREVIOUS;
  ASSERT_EQ(f->Op(start, c.key), 0);
  for (int i = 0; i < c.steps; ++i) ASSERT_EQ(f->Op(step, c.key), 0);
  const std::string current = Code();
  const std::string code = c.code.empty() ? current : c.code;
  auto from = Model::Key(*model.Find(current), c.key);

  Btr other(kRecLen);
  ASSERT_EQ(other.Open(path), 0);
  switch (c.writer) {
    case Writer::Peer:
      if (c.change == Change::Insert) {
        ASSERT_EQ(Peer(path + " insert " + code + " " + c.name), "0");
        model.Add(code, c.name, 9);  // the peer tags what it inserts 9
      } else {
        ASSERT_EQ(Peer(path + " update " + code + " " + c.name), "0");
        model.Rename(code, c.name);
      }
      break;
    case Writer::OtherBlock:
    case Writer::ThisBlock: {
      Btr &w = c.writer == Writer::ThisBlock ? *f : other;
      if (c.change == Change::Insert) {
        ASSERT_EQ(w.Insert(Rec(code, c.name, code, 99), c.key), 0);
        model.Add(code, c.name, 99);
        break;
      }
      if (c.writer == Writer::OtherBlock) {
        ASSERT_EQ(w.Seek(BOP_GET_EQUAL, LStr(code, 6)), 0);
      }
      if (c.change == Change::Delete) {
        ASSERT_EQ(w.Op(BOP_DELETE), 0);
        model.Remove(code);
      } else {
        Bytes r = w.record;
        const Bytes n = LStr(c.name, 10);
        std::copy(n.begin(), n.end(), r.begin() + 6);
        ASSERT_EQ(w.Update(r, c.key), 0);
        model.Rename(code, c.name);
      }
      break;
    }
  }
  // This block's own insert or rename moves it to where that record stands.
  if (c.writer == Writer::ThisBlock && c.change != Change::Delete) from = Model::Key(*model.Find(code), c.key);

  EXPECT_EQ(Rest(step, c.key), model.After(from, c.key, c.forward));
}

// With 60 records the runs read ahead are 8, 16, 32 rows long: 3 steps stand
// inside the first run, 30 inside the third. K05 and K20 lie ahead of those
// places going forward; "adams" sorts first and "Evans" last on key 1.
INSTANTIATE_TEST_SUITE_P(
    Cursor, WritesAroundTheCursor,
    ::testing::Values(
        WalkCase{"peer_inserts_ahead", 0, true, 3, Writer::Peer, Change::Insert, "K055", "zed"},
        WalkCase{"peer_inserts_ahead_late_run", 0, true, 30, Writer::Peer, Change::Insert, "K455", "zed"},
        WalkCase{"peer_inserts_behind", 0, true, 3, Writer::Peer, Change::Insert, "K005", "zed"},
        WalkCase{"peer_inserts_ahead_walking_back", 0, false, 3, Writer::Peer, Change::Insert, "K505", "zed"},
        WalkCase{"peer_renames_ahead_to_behind", 1, true, 3, Writer::Peer, Change::Rename, "K20", "aaron"},
        WalkCase{"peer_renames_behind_to_ahead", 1, true, 30, Writer::Peer, Change::Rename, "K00", "zoe"},
        WalkCase{"peer_renames_into_current_group", 1, true, 3, Writer::Peer, Change::Rename, "K41", "ADAMS"},
        WalkCase{"peer_renames_current", 1, true, 5, Writer::Peer, Change::Rename, "", "Evans"},
        WalkCase{"other_block_inserts_ahead", 0, true, 3, Writer::OtherBlock, Change::Insert, "K065", "kim"},
        WalkCase{"other_block_deletes_ahead", 0, true, 3, Writer::OtherBlock, Change::Delete, "K05", ""},
        WalkCase{"other_block_deletes_current", 0, true, 3, Writer::OtherBlock, Change::Delete, "", ""},
        WalkCase{"other_block_renames_ahead_to_behind_walking_back", 1, false, 3, Writer::OtherBlock,
                 Change::Rename, "K01", "zoe"},
        WalkCase{"this_block_deletes_current", 0, true, 3, Writer::ThisBlock, Change::Delete, "", ""},
        WalkCase{"this_block_deletes_current_walking_back", 1, false, 30, Writer::ThisBlock, Change::Delete, "",
                 ""},
        WalkCase{"this_block_inserts", 0, true, 3, Writer::ThisBlock, Change::Insert, "K455", "kim"},
        WalkCase{"this_block_inserts_a_duplicate", 1, true, 3, Writer::ThisBlock, Change::Insert, "K555", "Adams"},
        WalkCase{"this_block_renames_current", 1, true, 3, Writer::ThisBlock, Change::Rename, "", "Davis"}),
    [](const ::testing::TestParamInfo<WalkCase> &p) { return std::string(p.param.what); });

TEST_F(CursorWalk, LongWalksGoBothWaysAndTurnAnywhere) {
  for (const int8_t key : {int8_t{0}, int8_t{1}}) {
    SCOPED_TRACE(key);
    const std::tuple<std::string, int> before = key == 0 ? std::make_tuple(std::string(), 0)
                                                         : std::make_tuple(std::string(), -1);
    const std::vector<int> order = model.After(before, key, true);
    ASSERT_EQ(f->Op(BOP_GET_FIRST, key), 0);
    std::vector<int> all{Tag()};
    const std::vector<int> rest = Rest(BOP_GET_NEXT, key);
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, order);
    EXPECT_EQ(f->Op(BOP_GET_NEXT, key), BSTATUS_END_OF_FILE) << "past the end stays there";

    // Turning inside a run: forward 20 records, then back.
    ASSERT_EQ(f->Op(BOP_GET_FIRST, key), 0);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(f->Op(BOP_GET_NEXT, key), 0);
    ASSERT_EQ(f->Op(BOP_GET_PREVIOUS, key), 0);
    EXPECT_EQ(Tag(), order[19]);
    ASSERT_EQ(f->Op(BOP_GET_NEXT, key), 0);
    EXPECT_EQ(Tag(), order[20]);
    // A seek elsewhere in between: the walk goes on from where the seek landed.
    ASSERT_EQ(f->Op(BOP_GET_NEXT, key), 0);
    ASSERT_EQ(f->Op(BOP_GET_LAST, key), 0);
    EXPECT_EQ(f->Op(BOP_GET_NEXT, key), BSTATUS_END_OF_FILE);
    ASSERT_EQ(f->Op(BOP_GET_PREVIOUS, key), 0);
    EXPECT_EQ(Tag(), order[order.size() - 2]);
  }
}

TEST_F(CursorWalk, KeyOnlyStepsLeaveTheDataBufferAlone) {
  ASSERT_EQ(f->Op(BOP_GET_FIRST), 0);
  ASSERT_EQ(f->Op(BOP_GET_NEXT), 0);  // reads a run ahead
  std::fill(f->record.begin(), f->record.end(), uint8_t{0xEE});
  ASSERT_EQ(f->Op(BOP_KEY_ONLY + BOP_GET_NEXT), 0);
  EXPECT_EQ(Bytes(f->key, f->key + 6), LStr("K02", 6));
  EXPECT_EQ(f->record, Bytes(kRecLen, 0xEE));
  ASSERT_EQ(f->Op(BOP_GET_NEXT), 0);
  EXPECT_EQ(Code(), "K03");
}

TEST_F(CursorWalk, ARecordReadFromARunIsCheckedForConflictsLikeAnyOther) {
  Btr other(kRecLen);
  ASSERT_EQ(other.Open(path), 0);
  ASSERT_EQ(f->Op(BOP_GET_FIRST), 0);
  ASSERT_EQ(f->Op(BOP_GET_NEXT), 0);  // K01; K02 .. K08 wait in the run
  // Changed after the run was read: the walk hands out the new version, and
  // an update of it goes through.
  ASSERT_EQ(other.Seek(BOP_GET_EQUAL, LStr("K02", 6)), 0);
  other.record[kRecLen - 1] = 77;
  ASSERT_EQ(other.Update(other.record), 0);
  ASSERT_EQ(f->Op(BOP_GET_NEXT), 0);
  EXPECT_EQ(Tag(), 77);
  EXPECT_EQ(f->Update(f->record), 0);
  // Changed after this block stood on it: BSTATUS_CONFLICT, as for any stale
  // read.
  ASSERT_EQ(f->Op(BOP_GET_NEXT), 0);  // K03, from the run
  ASSERT_EQ(other.Seek(BOP_GET_EQUAL, LStr("K03", 6)), 0);
  ASSERT_EQ(other.Update(other.record), 0);
  EXPECT_EQ(f->Update(f->record), BSTATUS_CONFLICT);
  EXPECT_EQ(f->Op(BOP_DELETE), BSTATUS_CONFLICT);
}

// Calls that a row waiting in a run cannot simply answer: each gets the
// answer it gets anywhere else, and the walk goes on from where the block
// then stands.
TEST_F(CursorWalk, ACallOutsideTheCommonCaseGetsItsOwnAnswerInsideARun) {
  Btr other(kRecLen);
  ASSERT_EQ(other.Open(path), 0);
  auto next = [&](uint16_t op, uint8_t keyLength, uint32_t dataLength, int8_t key) {
    f->length = dataLength;
    return BTRCALL(op, f->block, f->record.data(), &f->length, f->key, keyLength, key);
  };
  auto transaction = [&](uint16_t op) { return BTRCALL(op, nullptr, nullptr, nullptr, nullptr, 0, 0); };
  struct Case {
    const char *what;
    std::function<int16_t()> call;
    int16_t status;
    const char *then;  // the record a plain Get Next gives next
  };
  const Case cases[] = {
      {"key buffer shorter than the key", [&] { return next(BOP_GET_NEXT, 5, kRecLen, 0); }, BSTATUS_KEY_BUFFER,
       "K02"},
      {"data buffer shorter than the record", [&] { return next(BOP_GET_NEXT, 255, kRecLen - 1, 0); },
       BSTATUS_DATA_BUFFER, "K02"},
      {"another key", [&] { return next(BOP_GET_NEXT, 255, kRecLen, 1); }, BSTATUS_DIFFERENT_KEY, "K02"},
      {"a lock bias locks the record",
       [&] {
         const int16_t st = next(BOP_GET_NEXT + BOP_LOCK_SINGLE_NOWAIT, 255, kRecLen, 0);
         EXPECT_EQ(other.Seek(BOP_GET_EQUAL + BOP_LOCK_SINGLE_NOWAIT, LStr("K02", 6)), BSTATUS_RECORD_IN_USE);
         return st;
       },
       0, "K03"},
      {"inside a transaction",
       [&] {
         EXPECT_EQ(transaction(BOP_BEGIN_TRANSACTION), 0);
         const int16_t st = next(BOP_GET_NEXT, 255, kRecLen, 0);
         EXPECT_EQ(transaction(BOP_END_TRANSACTION), 0);
         return st;
       },
       0, "K03"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(f->Op(BOP_GET_FIRST), 0);
    ASSERT_EQ(f->Op(BOP_GET_NEXT), 0);  // K01; K02 .. K08 wait in the run
    EXPECT_EQ(c.call(), c.status);
    if (c.status == 0) {
      EXPECT_EQ(Code(), "K02");
    }
    ASSERT_EQ(f->Op(BOP_UNLOCK, BUNLOCK_SINGLE), 0);
    ASSERT_EQ(f->Op(BOP_GET_NEXT), 0);
    EXPECT_EQ(Code(), c.then);
  }
}

// Between two calls the walk's read may stay open, but never for long: once
// idle it ends by itself, so a checkpoint can empty the log, and what
// another connection commits is seen at the next call.
TEST_F(CursorWalk, AWalkLetsGoOfItsReadOnceIdle) {
  KORVO_DISK_ONLY();
  ASSERT_EQ(f->Op(BOP_GET_FIRST), 0);
  for (int i = 0; i < 12; ++i) ASSERT_EQ(f->Op(BOP_GET_NEXT), 0);  // inside the second run

  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::unique_ptr<sqlite3, int (*)(sqlite3 *)> closer(db, sqlite3_close);
  ASSERT_EQ(sqlite3_exec(db, "SELECT count(*) FROM korvo_record", nullptr, nullptr, nullptr), SQLITE_OK);
  int logFrames = -1, done = -1, rc = SQLITE_BUSY;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while ((rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &done)) == SQLITE_BUSY &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(rc, SQLITE_OK) << "a reader kept the log busy";
  EXPECT_EQ(logFrames, 0);
  // A raw commit from another connection: the record manager sees it next call.
  sqlite3_stmt *s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE korvo_record SET data = ?1, ver = ver + 1 WHERE k0 = ?2", -1, &s, nullptr),
            SQLITE_OK);
  const Bytes data = Rec("K13", "Baker", "F13", 0x58), form = {'K', '1', '3', 0, 0, 3};
  sqlite3_bind_blob(s, 1, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
  sqlite3_bind_blob(s, 2, form.data(), static_cast<int>(form.size()), SQLITE_STATIC);
  EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
  sqlite3_finalize(s);
  ASSERT_EQ(sqlite3_changes(db), 1);
  ASSERT_EQ(f->Op(BOP_GET_NEXT), 0);
  EXPECT_EQ(Code(), "K13");
  EXPECT_EQ(Tag(), 0x58);
  EXPECT_EQ(Rest(BOP_GET_NEXT, 0).size(), static_cast<std::size_t>(kRecords - 14));
}

}  // namespace
}  // namespace korvo::test
