// Keys added and dropped on a file that has records (Create Index, Drop
// Index): their statuses, the order of a new key, the numbers of the keys
// left, blocks on a key that went, and other processes that keep the file
// open meanwhile.
#include <gtest/gtest.h>
#include <korvo/recmgr_tools.h>

#include <cstdlib>

#include "company_fixture.h"
#include "peer_run.h"

namespace korvo::test {
namespace {

// One key's segment specifications, as Create Index takes them.
Bytes Segments(const std::vector<SegmentSpec> &segs) {
  // Builds a whole file specification with a single key and cuts off the file part, which leaves
  // BSPEC_SEGMENT_SIZE bytes for each segment.
  Bytes v = BuildSpec(kRecLen, {segs});
  v.erase(v.begin(), v.begin() + BSPEC_FILE_SIZE);
  return v;
}

// Takes the segments by value because the call wants a writable buffer. No key number is asked
// for: the new key gets the lowest free one, which is 3 on a fresh company file.
int16_t AddIndex(Btr &f, Bytes segs) {
  uint32_t len = static_cast<uint32_t>(segs.size());
  return BTRCALL(BOP_CREATE_INDEX, f.block, segs.data(), &len, nullptr, 0, 0);
}

int16_t DropIndex(Btr &f, int8_t key) { return BTRCALL(BOP_DROP_INDEX, f.block, nullptr, nullptr, nullptr, 0, key); }

// The count is stored low byte first: the bytes 04 00 give 4.
uint16_t KeyCount(const Bytes &stat) { return static_cast<uint16_t>(stat[BSPEC_KEY_COUNT] | stat[BSPEC_KEY_COUNT + 1] << 8); }

// Runs the file checker and shows the first problem it lists when the status isn't 0.
void ExpectSound(const std::string &path) {
  std::vector<std::string> problems;
  EXPECT_EQ(recmgr::CheckFile(path, &problems), 0) << (problems.empty() ? "" : problems.front());
}

// The record's last byte, with positions counted from 1. The tests give each record a tag of its
// own, so this key can be unique, and a walk along it lists the tags in rising order.
const SegmentSpec kTag{32, 1, 0, BTYPE_UNSIGNED};

// One Create Index call and the status it must give. PrintTo makes the test output show the name
// instead of the raw bytes.
struct IndexCase {
  std::string name;
  Bytes segments;
  int16_t status;
  friend void PrintTo(const IndexCase &c, std::ostream *os) { *os << c.name; }
};

std::vector<IndexCase> IndexCases() {
  // The first segment's flag says that another one follows, but the buffer is cut after the first.
  Bytes cut = Segments({{1, 2, BKEY_SEGMENTED, BTYPE_STRING}, {3, 2, 0, BTYPE_STRING}});
  cut.resize(BSPEC_SEGMENT_SIZE);
  // The unique name key is refused because "smith" and "Smith" become equal once case is folded.
  // In past_the_record a field of 4 bytes at position 30 would end at byte 33, one past the
  // record. The successful cases cover a unique key, a key with duplicates and a key of two
  // segments.
  return {
      {"unique_key_over_equal_values", Segments({{7, 10, BKEY_CASE_INSENSITIVE, BTYPE_LSTRING}}),
       BSTATUS_DUPLICATE_KEY},
      {"past_the_record", Segments({{30, 4, 0, BTYPE_STRING}}), BSTATUS_KEY_POSITION},
      {"position_zero", Segments({{0, 4, 0, BTYPE_STRING}}), BSTATUS_KEY_POSITION},
      {"length_zero", Segments({{1, 0, 0, BTYPE_STRING}}), BSTATUS_KEY_LENGTH},
      {"integer_of_3_bytes", Segments({{1, 3, 0, BTYPE_INTEGER}}), BSTATUS_KEY_LENGTH},
      {"unknown_type", Segments({{1, 4, 0, 200}}), BSTATUS_KEY_TYPE},
      {"both_null_key_flags", Segments({{1, 4, BKEY_NULL | BKEY_MANUAL_NULL, BTYPE_STRING}}),
       BSTATUS_INCONSISTENT_FLAGS},
      {"segments_disagree", Segments({{1, 2, BKEY_DUPLICATES, BTYPE_STRING}, {3, 2, 0, BTYPE_STRING}}),
       BSTATUS_INCONSISTENT_FLAGS},
      {"next_segment_missing", cut, BSTATUS_DATA_BUFFER},
      {"nothing", {}, BSTATUS_DATA_BUFFER},
      {"unique_tag", Segments({kTag}), BSTATUS_SUCCESS},
      {"names_with_duplicates", Segments({{7, 10, BKEY_DUPLICATES, BTYPE_LSTRING}}), BSTATUS_SUCCESS},
      {"segmented_descending",
       Segments({{17, 4, BKEY_SEGMENTED | BKEY_DESCENDING, BTYPE_ZSTRING}, {32, 1, BKEY_DESCENDING, BTYPE_UNSIGNED}}),
       BSTATUS_SUCCESS},
  };
}

class CreateIndex : public CompanyFile, public ::testing::WithParamInterface<IndexCase> {};

// Each case starts from a company file with keys 0 to 2 and five records, and compares what Stat
// gives before and after the call.
TEST_P(CreateIndex, StatusAndAllOrNothing) {
  const Bytes before = f->Stat();
  EXPECT_EQ(AddIndex(*f, GetParam().segments), GetParam().status);
  const Bytes after = f->Stat();
  if (GetParam().status != BSTATUS_SUCCESS) {
    EXPECT_EQ(after, before) << "a refused key leaves the file as it was";
    // A half-made key left behind by the refusal would take number 3 or block its creation, so a
    // good key is added at once and must be key 3 with all five records.
    ASSERT_EQ(AddIndex(*f, Segments({kTag})), 0) << "and nothing of it in the way of the next";
    EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 3).size(), 5u);
  } else {
    EXPECT_EQ(KeyCount(after), 4);
    const Bytes segs = GetParam().segments;
    // Stat lists one entry for each segment, not for each key: the two-segment case makes the
    // answer two entries longer.
    EXPECT_EQ(after.size(), before.size() + segs.size());
    EXPECT_EQ(f->Op(BOP_GET_FIRST, 3), 0) << "the new key is key 3";
    EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 3).size(), 5u);
  }
  ExpectSound(path);
}

INSTANTIATE_TEST_SUITE_P(Specs, CreateIndex, ::testing::ValuesIn(IndexCases()),
                         [](const auto &p) { return p.param.name; });

using Index = CompanyFile;

TEST_F(Index, ANewKeyHoldsTheRecordsThereAndLaterOnesInItsOrder) {
  ASSERT_EQ(AddIndex(*f, Segments({{7, 10, BKEY_DUPLICATES | BKEY_MODIFIABLE, BTYPE_LSTRING}})), 0);
  // Bytes order; equal values in the order of their positions.
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 3), (std::vector<int>{2, 3, 5, 4, 1}));
  // Record 6 is added with the name "Jones", and record 4 is then renamed to it. Among equal names
  // the changed record goes last, so the order is 2, 6, 4, although record 4 was in the file
  // before record 6.
  ASSERT_EQ(f->Insert(Rec("C6", "Jones", "F6", 6)), 0);
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C4", 6)), 0);
  ASSERT_EQ(f->Update(WithName(f->record, "Jones")), 0);
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 3), (std::vector<int>{2, 6, 4, 3, 5, 1}));
  EXPECT_EQ(Walk(BOP_GET_LAST, BOP_GET_PREVIOUS, 3), (std::vector<int>{1, 5, 3, 4, 6, 2}));
  // Get Equal on a value with duplicates gives the first in key order, which is record 2.
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("Jones", 10), 3), 0);
  EXPECT_EQ(Tag(), 2);
  // A unique key added later refuses a duplicate like one made by Create.
  ASSERT_EQ(AddIndex(*f, Segments({kTag})), 0);
  // Tag 6 already belongs to the "Jones" record inserted above.
  EXPECT_EQ(f->Insert(Rec("C7", "x", "F7", 6)), BSTATUS_DUPLICATE_KEY);
  ExpectSound(path);
}

// What a tool reads when it needs the layout and not Stat's counting.
TEST_F(Index, GetLayoutIsStatWithoutItsCounts) {
  ASSERT_EQ(AddIndex(*f, Segments({{7, 10, BKEY_DUPLICATES | BKEY_MODIFIABLE, BTYPE_LSTRING}})), 0);
  Bytes stat(4096, 0);
  auto length = static_cast<uint32_t>(stat.size());
  ASSERT_EQ(BTRCALL(BOP_STAT, f->block, stat.data(), &length, f->key, 255, 0), 0);
  stat.resize(length);
  // Clears the record count and each segment's count of distinct values, the two places where
  // GetLayout leaves zeros. What remains must match byte for byte, so a new count in Stat's answer
  // would have to be cleared here too.
  std::fill_n(stat.begin() + BSPEC_RECORD_COUNT, 4, 0);
  for (std::size_t at = BSPEC_FILE_SIZE; at + BSPEC_SEGMENT_SIZE <= stat.size(); at += BSPEC_SEGMENT_SIZE)
    std::fill_n(stat.begin() + static_cast<std::ptrdiff_t>(at + BSEG_DISTINCT), 4, 0);
  std::string layout;
  ASSERT_EQ(recmgr::GetLayout(f->block, &layout), 0);
  EXPECT_EQ(Bytes(layout.begin(), layout.end()), stat);
  uint8_t closed[KORVO_POS_BLOCK_SIZE] = {};
  EXPECT_EQ(recmgr::GetLayout(closed, &layout), BSTATUS_NO_OPEN);
}

TEST_F(Index, StatusesOfDropAndOfBothOutsideTheirPlace) {
  // The file has keys 0 to 2, so 3 is merely absent, while 24 and -1 are no number of any of its
  // keys.
  EXPECT_EQ(DropIndex(*f, 3), BSTATUS_INVALID_KEY);
  EXPECT_EQ(DropIndex(*f, 24), BSTATUS_INVALID_KEY);
  EXPECT_EQ(DropIndex(*f, -1), BSTATUS_INVALID_KEY);
  ASSERT_EQ(DropIndex(*f, 1), 0);
  EXPECT_EQ(DropIndex(*f, 1), BSTATUS_INVALID_KEY) << "dropped already";
  ASSERT_EQ(DropIndex(*f, 0), 0);
  // Keys 1 and 0 are gone by now, which makes key 2 the last one.
  EXPECT_EQ(DropIndex(*f, 2), BSTATUS_NUMBER_OF_KEYS) << "a file keeps one key at least";

  uint8_t closed[KORVO_POS_BLOCK_SIZE] = {};
  Bytes segs = Segments({kTag});
  uint32_t len = static_cast<uint32_t>(segs.size());
  EXPECT_EQ(BTRCALL(BOP_CREATE_INDEX, closed, segs.data(), &len, nullptr, 0, 0), BSTATUS_NO_OPEN);
  EXPECT_EQ(BTRCALL(BOP_DROP_INDEX, closed, nullptr, nullptr, nullptr, 0, 2), BSTATUS_NO_OPEN);

  // The transaction has done no work yet and both calls are still refused. Dropping key 2 reports
  // the transaction and not the one-key rule, although key 2 is the only key left; the closed
  // block above and the read-only one below take precedence in the same way.
  ASSERT_EQ(BTRCALL(BOP_BEGIN_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(AddIndex(*f, segs), BSTATUS_TRANSACTION_OPERATION);
  EXPECT_EQ(DropIndex(*f, 2), BSTATUS_TRANSACTION_OPERATION);
  ASSERT_EQ(BTRCALL(BOP_END_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);

  Btr reader(kRecLen);
  ASSERT_EQ(reader.Open(path, BOPEN_READ_ONLY), 0);
  EXPECT_EQ(AddIndex(reader, segs), BSTATUS_ACCESS_DENIED);
  EXPECT_EQ(DropIndex(reader, 2), BSTATUS_ACCESS_DENIED);
  ExpectSound(path);
}

TEST_F(Index, OtherKeysKeepTheirNumbersAndABlockOnAKeyThatWentGets8) {
  Btr onName(kRecLen);
  ASSERT_EQ(onName.Open(path), 0);
  // Puts a second block on key 1 before the first block drops that key.
  ASSERT_EQ(onName.Op(BOP_GET_FIRST, 1), 0);
  ASSERT_EQ(DropIndex(*f, 1), 0);
  // The block's position went with the key, so moving on from it fails whichever key number is
  // passed, even that of a key that still exists. Get First needs no position, so it reports the
  // missing key instead.
  EXPECT_EQ(onName.Op(BOP_GET_NEXT, 1), BSTATUS_INVALID_POSITION);
  EXPECT_EQ(onName.Op(BOP_GET_PREVIOUS, 0), BSTATUS_INVALID_POSITION);
  EXPECT_EQ(onName.Op(BOP_GET_FIRST, 1), BSTATUS_INVALID_KEY);
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 2), (std::vector<int>{1, 2, 3, 4, 5})) << "key 2 is still key 2";
  // Key 2 is passed because the insert also sets the block's place on the key it names. The next
  // insert repeats "F6" and shows that key 2 is still kept unique.
  ASSERT_EQ(f->Insert(Rec("C6", "x", "F6", 6), 2), 0);
  EXPECT_EQ(f->Insert(Rec("C7", "x", "F6", 7), 2), BSTATUS_DUPLICATE_KEY);

  const Bytes stat = f->Stat();
  EXPECT_EQ(KeyCount(stat), 2);
  // After the drop an entry's place no longer tells its key number: the second entry belongs to
  // key 2. Callers have to read the number from the entry.
  EXPECT_EQ(stat[BSPEC_FILE_SIZE + BSEG_MANUAL_KEY], 0);
  EXPECT_EQ(stat[BSPEC_FILE_SIZE + BSPEC_SEGMENT_SIZE + BSEG_MANUAL_KEY], 2) << "Stat names the numbers";

  // The lowest free number; a block that stood on the old key 1 is not on
  // the new one.
  ASSERT_EQ(onName.Op(BOP_GET_FIRST, 0), 0);
  ASSERT_EQ(AddIndex(*f, Segments({kTag})), 0);
  // The old key 1 held names and the new one holds tags, so the tags come out in rising order.
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 1), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(onName.Op(BOP_GET_NEXT, 0), 0) << "its own path is untouched";
  EXPECT_EQ(KeyCount(f->Stat()), 3);
  // Opening again shows that the reused number is stored in the file and not just remembered by
  // the open block.
  ASSERT_EQ(f->Close(), 0);
  ASSERT_EQ(f->Open(path), 0);
  EXPECT_EQ(Walk(BOP_GET_LAST, BOP_GET_PREVIOUS, 1), (std::vector<int>{6, 5, 4, 3, 2, 1})) << "after reopening";
  ExpectSound(path);
}

TEST_F(Index, ADroppedKeyZeroLeavesTheRecordsInPlace) {
  ASSERT_EQ(DropIndex(*f, 0), 0);
  EXPECT_EQ(f->Op(BOP_GET_FIRST, 0), BSTATUS_INVALID_KEY);
  // "C1" is already there, and with key 0 gone no key forbids a second one.
  ASSERT_EQ(f->Insert(Rec("C1", "again", "F6", 6), 2), 0) << "key 0's value is no longer unique";
  // Stepping follows no key, so the new record must come last and the others must stay where they
  // were.
  std::vector<int> physical;
  for (int16_t st = f->Op(BOP_STEP_FIRST); st == 0; st = f->Op(BOP_STEP_NEXT)) physical.push_back(Tag());
  EXPECT_EQ(physical, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, Chars("F3", 4), 2), 0);
  ASSERT_EQ(f->Update(WithName(f->record, "changed")), 0);
  ExpectSound(path);
  // Duplicates have to be allowed now, as two records hold "C1".
  ASSERT_EQ(AddIndex(*f, Segments({{1, 6, BKEY_DUPLICATES, BTYPE_LSTRING}})), 0);
  // The new key is either 0 or 3, and the walk along the number that doesn't exist is empty. The
  // sum is therefore 6 in both kinds of file.
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 0).size() + Walk(BOP_GET_FIRST, BOP_GET_NEXT, 3).size(), 6u)
      << "key 0 again in arrival-ordered files, the next free number where records are kept by key 0";
  ExpectSound(path);
}

// The first transaction is aborted with an added key in place; the second is committed over two
// files after a key was dropped. Both have to keep the remaining keys in step with the records.
TEST_F(Index, TransactionsWorkOnTheChangedKeys) {
  ASSERT_EQ(AddIndex(*f, Segments({kTag})), 0);
  const std::string other = dir.File("other.btr");
  ASSERT_EQ(CreateFile(other, CompanyLikeSpec()), 0);
  Btr g(kRecLen);
  ASSERT_EQ(g.Open(other), 0);
  ASSERT_EQ(BTRCALL(BOP_BEGIN_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  ASSERT_EQ(f->Insert(Rec("C6", "x", "F6", 6)), 0);
  ASSERT_EQ(f->Seek(BOP_GET_EQUAL, LStr("C1", 6)), 0);
  ASSERT_EQ(f->Op(BOP_DELETE), 0);
  ASSERT_EQ(BTRCALL(BOP_ABORT_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  // The abort must take tag 6 out of the added key and put tag 1 back. It also frees "C6" for the
  // insert in the second transaction.
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 3), (std::vector<int>{1, 2, 3, 4, 5}));

  ASSERT_EQ(DropIndex(*f, 1), 0);
  ASSERT_EQ(BTRCALL(BOP_BEGIN_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  ASSERT_EQ(f->Insert(Rec("C6", "x", "F6", 6)), 0);
  ASSERT_EQ(g.Insert(Rec("C6", "x", "F6", 6)), 0);
  ASSERT_EQ(BTRCALL(BOP_END_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 3), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  ExpectSound(path);
  ExpectSound(other);
}

// This process keeps its block open while the peer changes the keys, so each call after a change
// has to work with the new set and not with the one read at Open.
TEST_F(Index, AnotherProcessChangingTheKeysIsNoticed) {
  ASSERT_EQ(f->Op(BOP_GET_FIRST, 1), 0);
  EXPECT_EQ(Peer(path + " addindex -"), "0");
  // This process writes the new key's values for its records too.
  ASSERT_EQ(f->Insert(Rec("C6", "x", "F6", 6)), 0);
  EXPECT_EQ(Walk(BOP_GET_LAST, BOP_GET_PREVIOUS, 3), (std::vector<int>{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(KeyCount(f->Stat()), 4);
  ExpectSound(path);

  // Stands on key 1 on purpose, so that the peer's drop takes this block's position away as well.
  ASSERT_EQ(f->Op(BOP_GET_FIRST, 1), 0);
  EXPECT_EQ(Peer(path + " dropindex 1"), "0");
  EXPECT_EQ(f->Op(BOP_GET_NEXT, 1), BSTATUS_INVALID_POSITION);
  EXPECT_EQ(f->Seek(BOP_GET_EQUAL, LStr("x", 10), 1), BSTATUS_INVALID_KEY);
  ASSERT_EQ(f->Insert(Rec("C7", "y", "F7", 7)), 0);
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 3), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  ExpectSound(path);
}

// A write remembers what its own commit leaves unchanged (the keys, the next
// position); another process's commit in between must make it read them again.
TEST_F(Index, AnotherProcessWritingBetweenTwoInsertsIsNoticed) {
  // Fills what a write remembers, so that the peer's commit finds something to make stale.
  ASSERT_EQ(f->Insert(Rec("C6", "mine", "F6", 6)), 0);
  const uint32_t sixth = f->Position();
  EXPECT_EQ(Peer(path + " insert C7 peer"), "0");
  ASSERT_EQ(f->Insert(Rec("C8", "mine", "F8", 8)), 0) << "a position of its own, not the peer's";
  const uint32_t eighth = f->Position();
  // The peer's record took a position in between, so this one is at least two past the first.
  // Reusing the remembered next position would have collided with the peer's.
  EXPECT_GT(eighth, sixth + 1);
  EXPECT_EQ(Peer(path + " addindex -"), "0");
  // Tag 10 and not 9, because the peer's record holds tag 9 and the new key is unique.
  ASSERT_EQ(f->Insert(Rec("C9", "mine", "F9", 10)), 0) << "with the new key's columns";
  EXPECT_GT(f->Position(), eighth);
  EXPECT_EQ(KeyCount(f->Stat()), 4);
  // Nine records: the fixture's five, this process's 6, 8 and 10, and the peer's 9. The walk
  // follows the tags and not the order of arrival.
  EXPECT_EQ(Walk(BOP_GET_FIRST, BOP_GET_NEXT, 3), (std::vector<int>{1, 2, 3, 4, 5, 6, 8, 9, 10}));
  ExpectSound(path);
}

}  // namespace
}  // namespace korvo::test
