// Moving along key paths: duplicates, seeks, deletes under the cursor, key
// switches through Get Position + Get Direct, and the statuses on the way.
#include <gtest/gtest.h>
#include <korvo/recmgr_tools.h>
#include <sqlite3.h>

#include <functional>

#include "company_fixture.h"
#include "peer_run.h"

namespace korvo::test {
namespace {

using Navigation = CompanyFile;

// Names are matched without regard to case and fold to three values: record 4's name sorts first,
// then jones (record 2), then the run smith in records 1, 3 and 5. The walk backwards must be the
// exact mirror, so the order inside a run is part of the path.
TEST_F(Navigation, DuplicatesComeInInsertionOrderBothWays) {
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 1), (std::vector<int>{4, 2, 1, 3, 5}));
  EXPECT_EQ(Walk(BOP_GET_LAST, BOP_GET_PREVIOUS, 1), (std::vector<int>{5, 3, 1, 2, 4}));
  // From inside the run of duplicates, both directions.
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("SMITH", 10), 1), 0);
  EXPECT_EQ(Tag(), 1);  // the first of the equal names
  ASSERT_EQ(f->Op(BOP_GET_NEXT, 1), 0);
  EXPECT_EQ(Tag(), 3);
  ASSERT_EQ(f->Op(BOP_GET_PREVIOUS, 1), 0);
  EXPECT_EQ(Tag(), 1);
  // Record 1 heads the run, so Get Previous leaves the duplicates here and lands on the name
  // before them.
  ASSERT_EQ(f->Op(BOP_GET_PREVIOUS, 1), 0);
  EXPECT_EQ(Tag(), 2);
}

// One read by value and what it must give. Several cases can share one file because none of them
// changes it.
struct SeekCase {
  uint16_t op;
  // A code when key is 0, a name when key is 1; the test pads it to that key's length.
  std::string code;
  int8_t key;
  int16_t status;
  int tag;  // expected record when the status is 0
};

// Values between two codes show which way each operation rounds: C25 lies between C2 and C3, so
// Greater or Equal gives record 3 and Less or Equal gives record 2. The bare C matches nothing for
// Equal, since a prefix is not a match.
TEST_F(Navigation, SeeksFindTheRightRecord) {
  const std::vector<SeekCase> cases = {
      {BOP_GET_EQUAL, "C3", 0, 0, 3},        {BOP_GET_EQUAL, "C9", 0, BSTATUS_KEY_NOT_FOUND, 0},
      {BOP_GET_EQUAL, "C", 0, BSTATUS_KEY_NOT_FOUND, 0},
      {BOP_GET_GREATER, "C2", 0, 0, 3},      {BOP_GET_GREATER, "C5", 0, BSTATUS_END_OF_FILE, 0},
      {BOP_GET_GE, "C2", 0, 0, 2},           {BOP_GET_GE, "C25", 0, 0, 3},
      {BOP_GET_GE, "D", 0, BSTATUS_END_OF_FILE, 0},
      {BOP_GET_LESS, "C2", 0, 0, 1},         {BOP_GET_LESS, "C1", 0, BSTATUS_END_OF_FILE, 0},
      {BOP_GET_LE, "C2", 0, 0, 2},           {BOP_GET_LE, "C25", 0, 0, 2},
      {BOP_GET_LE, "B", 0, BSTATUS_END_OF_FILE, 0},
      // On the key with duplicates: the first of equal values for Equal,
      // Greater or Equal and Less or Equal; past the whole run for Greater.
      {BOP_GET_EQUAL, "smith", 1, 0, 1},     {BOP_GET_GE, "SMITH", 1, 0, 1},
      {BOP_GET_LE, "Smith", 1, 0, 1},        {BOP_GET_GREATER, "jones", 1, 0, 1},
      {BOP_GET_LESS, "smith", 1, 0, 2},      {BOP_GET_GREATER, "smith", 1, BSTATUS_END_OF_FILE, 0},
  };
  for (const SeekCase &c : cases) {
    SCOPED_TRACE("op " + std::to_string(c.op) + " key " + std::to_string(c.key) + " '" + c.code + "'");
    // Key 0 is 6 bytes long and key 1 is 10, so the search value is padded to the length of the
    // key it is used on.
    const int16_t st = f->Seek(c.op, LStr(c.code, c.key == 0 ? 6 : 10), c.key);
    ASSERT_EQ(st, c.status);
    // Only a read that succeeded has a record and key value to compare; after a failed one the
    // buffers say nothing about this case.
    if (st == 0) {
      EXPECT_EQ(Tag(), c.tag);
      // The key buffer holds the found record's key value.
      EXPECT_EQ(Bytes(f->key, f->key + (c.key == 0 ? 6 : 10)),
                Bytes(f->record.begin() + (c.key == 0 ? 0 : 6), f->record.begin() + (c.key == 0 ? 6 : 16)));
    }
  }
}

// Deleting the current record takes the record away but keeps its place on the key path, so a move
// in either direction still starts from where it stood.
TEST_F(Navigation, NextAndPreviousGoOnFromADeletedRecord) {
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C3", 6)), 0);
  ASSERT_EQ(f->Op(BOP_DELETE), 0);
  // There is no record here to change or delete a second time. Both refusals must also leave the
  // place alone, because the Get Next after them still has to find record 4.
  EXPECT_EQ(f->Op(BOP_UPDATE), BSTATUS_INVALID_POSITION);
  EXPECT_EQ(f->Op(BOP_DELETE), BSTATUS_INVALID_POSITION);
  ASSERT_EQ(f->Op(BOP_GET_NEXT), 0);
  EXPECT_EQ(Tag(), 4);

  // Record 3 is already gone, so going back from the deleted C4 must pass over it and reach record
  // 2.
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C4", 6)), 0);
  ASSERT_EQ(f->Op(BOP_DELETE), 0);
  ASSERT_EQ(f->Op(BOP_GET_PREVIOUS), 0);
  EXPECT_EQ(Tag(), 2);

  // Within a run of duplicates on key 1.
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("smith", 10), 1), 0);  // tag 1, then 5
  // With record 3 deleted above, the run of smith is down to 1 and 5, and the move from the
  // deleted head has to stay within the run.
  ASSERT_EQ(f->Op(BOP_DELETE, 1), 0);
  ASSERT_EQ(f->Op(BOP_GET_NEXT, 1), 0);
  EXPECT_EQ(Tag(), 5);
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 0), (std::vector<int>{2, 5}));
}

// The position is taken while the block is on key 0, then used to land on the same record along
// key 1.
TEST_F(Navigation, GetDirectOnAnotherKeyContinuesOnThatKey) {
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C1", 6), 0), 0);
  const uint32_t pos = f->Position();
  ASSERT_NE(pos, 0u);
  // Key 1 order is 4, 2, 1, 3, 5: from record 1 the next is 3, the previous 2.
  std::fill(f->record.begin(), f->record.end(), 0);
  // The position goes into the data buffer low byte first. Two bytes are enough for a position
  // below 65536, and the fill above has zeroed the rest.
  f->record[0] = static_cast<uint8_t>(pos);
  f->record[1] = static_cast<uint8_t>(pos >> 8);
  ASSERT_EQ(f->Op(BOP_GET_DIRECT, 1), 0);
  EXPECT_EQ(Tag(), 1);
  EXPECT_EQ(Bytes(f->key, f->key + 10), LStr("smith", 10));
  ASSERT_EQ(f->Op(BOP_GET_NEXT, 1), 0);
  EXPECT_EQ(Tag(), 3);
  // The path now belongs to key 1, so a move on key 0 is refused. The refusal does not disturb the
  // position: the block is still on record 3, and two steps back go through 1 to 2.
  EXPECT_EQ(f->Op(BOP_GET_NEXT, 0), BSTATUS_DIFFERENT_KEY);
  ASSERT_EQ(f->Op(BOP_GET_PREVIOUS, 1), 0);
  ASSERT_EQ(f->Op(BOP_GET_PREVIOUS, 1), 0);
  EXPECT_EQ(Tag(), 2);
}

TEST_F(Navigation, GetDirectAndPositionStatuses) {
  // A second block on the same file has its own position, so it starts with none although the
  // fixture's block already has one.
  Btr fresh(kRecLen);
  ASSERT_EQ(fresh.Open(path), 0);
  uint8_t pos[4] = {};
  uint32_t four = 4;
  EXPECT_EQ(BTRCALL(BOP_GET_POSITION, fresh.block, pos, &four, fresh.key, 255, 0), BSTATUS_INVALID_POSITION)
      << "no current record yet";
  EXPECT_EQ(f->Position(), 5u) << "an insert makes the new record current";
  ASSERT_EQ(f->Op(BOP_GET_FIRST), 0);
  // A position takes four bytes, so a three-byte buffer is refused although there is a current
  // record.
  uint32_t shortLen = 3;
  EXPECT_EQ(BTRCALL(BOP_GET_POSITION, f->block, pos, &shortLen, f->key, 255, 0), BSTATUS_DATA_BUFFER);
  std::fill(f->record.begin(), f->record.end(), 0);
  // These two bytes make position 0xEEEE, far above the five in the file, so Get Direct finds no
  // record there.
  f->record[0] = 0xEE;
  f->record[1] = 0xEE;
  EXPECT_EQ(f->Op(BOP_GET_DIRECT, 0), BSTATUS_INVALID_DATA_ACCESS);
  EXPECT_EQ(f->Op(BOP_GET_DIRECT, 7), BSTATUS_INVALID_KEY);
}

TEST_F(Navigation, StatusesOfMisplacedCalls) {
  Btr fresh(kRecLen);
  ASSERT_EQ(fresh.Open(path), 0);
  EXPECT_EQ(fresh.Op(BOP_GET_NEXT), BSTATUS_INVALID_POSITION);
  EXPECT_EQ(fresh.Op(BOP_GET_PREVIOUS), BSTATUS_INVALID_POSITION);
  EXPECT_EQ(fresh.Op(BOP_UPDATE), BSTATUS_INVALID_POSITION);
  EXPECT_EQ(fresh.Op(BOP_DELETE), BSTATUS_INVALID_POSITION);
  // This gives the block a position on key 0; the next call therefore fails for its key number and
  // no longer for want of a position.
  ASSERT_EQ(fresh.Op(BOP_GET_FIRST, 0), 0);
  EXPECT_EQ(fresh.Op(BOP_GET_NEXT, 1), BSTATUS_DIFFERENT_KEY);
  EXPECT_EQ(fresh.Op(BOP_GET_FIRST, 3), BSTATUS_INVALID_KEY);
  EXPECT_EQ(fresh.Op(BOP_GET_FIRST, -1), BSTATUS_INVALID_KEY);
  ASSERT_EQ(fresh.Op(BOP_GET_LAST, 0), 0);
  EXPECT_EQ(fresh.Op(BOP_GET_NEXT, 0), BSTATUS_END_OF_FILE);
  EXPECT_EQ(Tag(), 5) << "a failed read changes nothing";
  ASSERT_EQ(fresh.Op(BOP_GET_PREVIOUS, 0), 0) << "the position survives the end of file";
  EXPECT_EQ(fresh.record.back(), 4);
  EXPECT_EQ(fresh.Op(BOP_SET_OWNER), BSTATUS_FILE_IN_USE) << "another block has the file open";
  EXPECT_EQ(fresh.Op(99), BSTATUS_INVALID_OPERATION);
  EXPECT_EQ(fresh.Op(512), BSTATUS_INVALID_OPERATION);
}

TEST_F(Navigation, WritesCheckWhatTheyChange) {
  EXPECT_EQ(f->Insert(Rec("C2", "new", "F9", 9)), BSTATUS_DUPLICATE_KEY);
  EXPECT_EQ(f->Insert(Rec("C9", "new", "F1", 9)), BSTATUS_DUPLICATE_KEY) << "key 2 is unique too";
  // The record itself would be accepted, so the status comes from the key number alone: the keys
  // are 0 to 2.
  EXPECT_EQ(f->Insert(Rec("C9", "new", "F9", 9), 3), BSTATUS_INVALID_KEY);
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 0), (std::vector<int>{1, 2, 3, 4, 5})) << "nothing stored";

  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C3", 6)), 0);
  // The value C2 belongs to another record. Neither this refusal nor the next one moves the block
  // off record 3, which is why the third update needs no new seek.
  EXPECT_EQ(f->Update(Rec("C2", "SMITH", "F3", 3)), BSTATUS_DUPLICATE_KEY);
  EXPECT_EQ(f->Update(Rec("C3", "SMITH", "X3", 3)), BSTATUS_MODIFIABLE);
  // A changed code keeps its physical position; the path follows it.
  ASSERT_EQ(f->Update(Rec("C45", "SMITH", "F3", 3)), 0);
  // C45 sorts between C4 and C5, so the next record is 5. Had the path stayed at the old code C3,
  // this would give 4.
  ASSERT_EQ(f->Op(BOP_GET_NEXT), 0);
  EXPECT_EQ(Tag(), 5);
  EXPECT_EQ(Walk(BOP_STEP_FIRST, BOP_STEP_NEXT, 0), (std::vector<int>{1, 2, 3, 4, 5}));

  // A name changed to an existing one joins the end of its duplicates.
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C2", 6)), 0);
  // Record 2 leaves jones and comes after record 5, although its physical position is lower than
  // those of 1, 3 and 5. The order within duplicates is that of joining the value, not that of the
  // positions.
  ASSERT_EQ(f->Update(Rec("C2", "smith", "F2", 2)), 0);
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 1), (std::vector<int>{4, 1, 3, 5, 2}));
}

TEST_F(Navigation, DataLengthMustFit) {
  f->record.assign(kRecLen, 0);
  uint32_t len = kRecLen - 1;
  EXPECT_EQ(BTRCALL(BOP_GET_FIRST, f->block, f->record.data(), &len, f->key, 255, 0), BSTATUS_DATA_BUFFER);
  EXPECT_EQ(f->record, Bytes(kRecLen, 0)) << "nothing written";
  // An insert needs the exact record length, so one byte too many is refused as well. A read is
  // less strict: the buffer of 100 bytes below is accepted.
  len = kRecLen + 1;
  Bytes r = Rec("C8", "x", "F8", 8);
  r.push_back(0);
  EXPECT_EQ(BTRCALL(BOP_INSERT, f->block, r.data(), &len, f->key, 255, 0), BSTATUS_DATA_BUFFER);
  len = 100;
  r.resize(100);
  EXPECT_EQ(BTRCALL(BOP_GET_FIRST, f->block, r.data(), &len, f->key, 255, 0), 0);
  EXPECT_EQ(len, kRecLen) << "a read sets the data length to the record length";
  // Key 0 needs 6 bytes for its value, and the call says that the key buffer has only 4.
  uint8_t shortKey[4];
  len = kRecLen;
  EXPECT_EQ(BTRCALL(BOP_GET_FIRST, f->block, f->record.data(), &len, shortKey, 4, 0), BSTATUS_KEY_BUFFER);
}

TEST_F(Navigation, KeyOnlyAndBiasedReads) {
  // The fill is a pattern no record here has, so a single byte written by a key-only read would
  // show.
  f->record.assign(kRecLen, 0xAB);
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL + BOP_KEY_ONLY, LStr("C2", 6)), 0);
  EXPECT_EQ(f->record, Bytes(kRecLen, 0xAB)) << "key-only reads leave the data buffer alone";
  ASSERT_EQ(f->Op(BOP_GET_NEXT + BOP_KEY_ONLY), 0);
  EXPECT_EQ(Bytes(f->key, f->key + 6), LStr("C3", 6));
  // A key-only read moves the position like a full one: from C2 through C3 without data, then this
  // plain read brings record 4 into the buffer.
  ASSERT_EQ(f->Op(BOP_GET_NEXT), 0);
  EXPECT_EQ(Tag(), 4);
  // Each bias added to an operation asks for a lock along with the read, and it can be combined
  // with the key-only bias. The locks are released before the next round so that one kind never
  // meets the other.
  for (int bias : {100, 200, 300, 400}) {
    ASSERT_EQ(f->Op(static_cast<uint16_t>(BOP_GET_FIRST + bias)), 0) << bias;
    EXPECT_EQ(Tag(), 1);
    ASSERT_EQ(f->Op(static_cast<uint16_t>(BOP_GET_LAST + BOP_KEY_ONLY + bias)), 0) << bias;
    EXPECT_EQ(Bytes(f->key, f->key + 6), LStr("C5", 6));
    // One block holds single or multiple locks, never both at once.
    for (const int unlock : {BUNLOCK_SINGLE, BUNLOCK_ALL_MULTIPLE})
      ASSERT_EQ(f->Op(BOP_UNLOCK, static_cast<int8_t>(unlock)), 0);
  }
  EXPECT_EQ(f->Op(uint16_t{BOP_GET_FIRST + 500}), BSTATUS_INVALID_OPERATION);
}

TEST_F(Navigation, StepsGoInPhysicalOrder) {
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C2", 6)), 0);
  ASSERT_EQ(f->Op(BOP_UPDATE + 0), 0);  // an update keeps the physical position
  EXPECT_EQ(Walk(BOP_STEP_FIRST, BOP_STEP_NEXT, 0), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Walk(BOP_STEP_LAST, BOP_STEP_PREVIOUS, 0), (std::vector<int>{5, 4, 3, 2, 1}));
  EXPECT_EQ(f->Op(BOP_GET_NEXT), BSTATUS_INVALID_POSITION) << "steps leave no key path";
  // A delete keeps the place in physical order too, so the step after it goes on to record 2.
  ASSERT_EQ(f->Op(BOP_STEP_FIRST), 0);
  ASSERT_EQ(f->Op(BOP_DELETE), 0);
  ASSERT_EQ(f->Op(BOP_STEP_NEXT), 0);
  EXPECT_EQ(Tag(), 2);
}

// Steps run ahead of the caller; whatever changes between two steps, by
// another block, another process or from outside the record manager, the
// next step shows.
TEST_F(Navigation, StepsSeeWhatChangedSinceTheLastStep) {
  // Makes one change through a block of its own, so the fixture's block is not told of it. Update
  // and Delete act on a current record and need the seek first; Insert does not.
  const auto other = [this](const std::string &code, uint16_t op, const Bytes &rec) {
    Btr g(kRecLen);
    ASSERT_EQ(g.Open(path), 0);
    if (op == BOP_INSERT) {
      ASSERT_EQ(g.Insert(rec), 0);
      return;
    }
    ASSERT_EQ(g.Seek(BOP_GET_EQUAL, LStr(code, 6)), 0);
    ASSERT_EQ(op == BOP_UPDATE ? g.Update(rec) : g.Op(op), 0);
  };
  // Changes the file through a plain SQLite connection, past the record manager. Each statement
  // passed in must use the parameter ?1, since the record is always bound to it; the delete
  // mentions it only for that reason.
  const auto outside = [this](const char *sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK);
    const Bytes data = Rec("C3", "SMITH", "F3", 9);
    // SQLITE_STATIC means SQLite keeps no copy, so data has to live until the statement is
    // finalized.
    sqlite3_bind_blob(s, 1, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    // A statement that matches no row also ends with SQLITE_DONE; the count proves that the change
    // really took place.
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
  };
  struct Case {
    const char *what;
    uint16_t first, step;
    std::function<void()> change;
    std::vector<int> rest;  // the tags of the steps after the change
  };
  // After two steps the block stands on record 2 going forward, or on 4 going back, so a change to
  // C3 hits the very next record. An inserted C0 comes last although its code sorts first, because
  // steps follow physical order. Tag 9 marks data written by the change.
  const Case cases[] = {
      {"nothing", BOP_STEP_FIRST, BOP_STEP_NEXT, [] {}, {3, 4, 5}},
      {"another block deletes the next", BOP_STEP_FIRST, BOP_STEP_NEXT,
       [&] { other("C3", BOP_DELETE, {}); }, {4, 5}},
      {"another block inserts", BOP_STEP_FIRST, BOP_STEP_NEXT,
       [&] { other("", BOP_INSERT, Rec("C0", "Zed", "F6", 6)); }, {3, 4, 5, 6}},
      {"another block updates the next", BOP_STEP_FIRST, BOP_STEP_NEXT,
       [&] { other("C3", BOP_UPDATE, Rec("C3", "SMITH", "F3", 9)); }, {9, 4, 5}},
      {"another block deletes the one before", BOP_STEP_LAST, BOP_STEP_PREVIOUS,
       [&] { other("C3", BOP_DELETE, {}); }, {2, 1}},
      {"another process deletes the next", BOP_STEP_FIRST, BOP_STEP_NEXT,
       [&] { EXPECT_EQ(Peer(path + " delete C3"), "0"); }, {4, 5}},
      {"another process inserts", BOP_STEP_FIRST, BOP_STEP_NEXT,
       [&] { EXPECT_EQ(Peer(path + " insert C0 Zed"), "0"); }, {3, 4, 5, 9}},
      {"another process deletes the one before", BOP_STEP_LAST, BOP_STEP_PREVIOUS,
       [&] { EXPECT_EQ(Peer(path + " delete C3"), "0"); }, {2, 1}},
      {"another connection updates the next", BOP_STEP_FIRST, BOP_STEP_NEXT,
       [&] { outside("UPDATE korvo_record SET data = ?1, ver = ver + 1 WHERE pos = 3"); }, {9, 4, 5}},
      {"another connection deletes one ahead", BOP_STEP_FIRST, BOP_STEP_NEXT,
       [&] { outside("DELETE FROM korvo_record WHERE pos = 4 AND ?1 IS NOT NULL"); }, {3, 5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The start of the name decides what is skipped on a server, so a new case that uses outside
    // must begin with the same words.
    if (OnServer() && std::string(c.what).rfind("another connection", 0) == 0) continue;  // SQLite's own
    // The old block is let go before the file is made anew, and each case needs the five original
    // records because the one before may have changed them.
    f.reset();
    SetUp();  // a fresh file for each
    ASSERT_EQ(f->Op(c.first), 0);
    ASSERT_EQ(f->Op(c.step), 0);  // the second step reads ahead
    c.change();
    std::vector<int> rest;
    for (int16_t st = f->Op(c.step); st == 0; st = f->Op(c.step)) rest.push_back(Tag());
    EXPECT_EQ(rest, c.rest);
  }
}

TEST_F(Navigation, StatReportsTheSpecificationAndCounts) {
  // The fill makes visible anything Stat writes beyond the length it returns.
  Bytes buf(200, 0xCC);
  uint32_t len = static_cast<uint32_t>(buf.size());
  ASSERT_EQ(BTRCALL(BOP_STAT, f->block, buf.data(), &len, f->key, 255, 0), 0);
  // What Stat must return is the specification the file was created with, except for the key
  // numbers filled in next and the counts, which depend on the records.
  Bytes spec = CompanyLikeSpec();
  // Each segment names its key's number (one segment a key here).
  for (std::size_t key = 0; key < 3; ++key) spec[SegmentAt(key) + BSEG_MANUAL_KEY] = static_cast<uint8_t>(key);
  ASSERT_EQ(len, spec.size());
  EXPECT_EQ(SpecRecordCount(buf.data()), 5u) << "records";
  EXPECT_EQ(SpecDistinct(buf.data(), 0), 5u) << "distinct codes";
  EXPECT_EQ(SpecDistinct(buf.data(), 1), 3u) << "distinct names, case folded";
  EXPECT_EQ(SpecDistinct(buf.data(), 2), 5u);
  // The four counts, of four bytes each, were checked above; with them zeroed, every other byte
  // can be compared with the specification.
  Bytes masked(buf.begin(), buf.begin() + len);
  for (std::size_t at : {std::size_t{BSPEC_RECORD_COUNT}, SegmentAt(0) + BSEG_DISTINCT,
                         SegmentAt(1) + BSEG_DISTINCT, SegmentAt(2) + BSEG_DISTINCT})
    for (std::size_t i = 0; i < 4; ++i) masked[at + i] = 0;
  EXPECT_EQ(masked, spec);
  EXPECT_EQ(buf[len], 0xCC) << "nothing past the file specification";
  len = static_cast<uint32_t>(spec.size() - 1);
  EXPECT_EQ(BTRCALL(BOP_STAT, f->block, buf.data(), &len, f->key, 255, 0), BSTATUS_DATA_BUFFER);
}

// A block that still holds the position of a deleted record must never
// reach another record through it: whatever was deleted, in whatever
// order, with the file closed and opened again or in a transaction, the
// next insert gets a position no record has ever had.
TEST_F(Navigation, PositionsOfDeletedRecordsNeverComeBack) {
  struct Case {
    const char *name;
    std::vector<std::string> deleted;  // codes, in this order
    bool reopen;
    bool inTransaction;
  };
  const Case cases[] = {
      {"the highest", {"C5"}, false, false},
      {"the highest, then the file reopened", {"C5"}, true, false},
      {"the two highest, top down", {"C5", "C4"}, true, false},
      {"the two highest, bottom up", {"C4", "C5"}, true, false},
      {"one in the middle", {"C3"}, true, false},
      {"the highest, in a transaction", {"C5"}, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    f.reset();
    ASSERT_EQ(CreateFile(path, CompanyLikeSpec()), 0);
    f = std::make_unique<Btr>(kRecLen);
    ASSERT_EQ(f->Open(path), 0);
    // The inserts take positions 1 to 5 in turn, so the first free one is 6 in each case, whatever
    // is deleted afterwards.
    for (int i = 1; i <= 5; ++i)
      ASSERT_EQ(f->Insert(Rec("C" + std::to_string(i), "n", "F" + std::to_string(i), static_cast<uint8_t>(i))), 0);
    if (c.inTransaction) {
      // The transaction calls take no position block, and the deletes made through f until the end
      // call fall within it.
      ASSERT_EQ(BTRCALL(BOP_BEGIN_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
    }
    for (const std::string &code : c.deleted) {
      ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr(code, 6)), 0);
      ASSERT_EQ(f->Op(BOP_DELETE), 0);
    }
    if (c.inTransaction) {
      ASSERT_EQ(BTRCALL(BOP_END_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
    }
    // Opening again drops what the block knew, so the highest position ever given has to be found
    // from the file itself.
    if (c.reopen) {
      ASSERT_EQ(f->Close(), 0);
      ASSERT_EQ(f->Open(path), 0);
    }
    ASSERT_EQ(f->Insert(Rec("C6", "n", "F6", 6)), 0);
    // Counting on from the highest record left would give 5 after deleting C5, and 4 after
    // deleting both C4 and C5. The insert makes its record current, so its position can be read
    // without a seek.
    EXPECT_EQ(f->Position(), 6u);
    ASSERT_EQ(f->Insert(Rec("C7", "n", "F7", 7)), 0);
    EXPECT_EQ(f->Position(), 7u);
    std::vector<std::string> problems;
    EXPECT_EQ(recmgr::CheckFile(path, &problems), 0);
    // The message is evaluated only when the check fails, so front is not called on an empty list.
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
}

}  // namespace
}  // namespace korvo::test
