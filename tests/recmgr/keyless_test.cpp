// Files without keys: made with a key count of 0, reached in physical order
// and by position, refusing every keyed read, given keys by Create Index.
#include "more_ops_support.h"

namespace korvo::test {
namespace {

class Keyless : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("plain.btr");
    ASSERT_EQ(CreateFile(path, BuildSpec(kSmallRec, {})), 0);
    ASSERT_EQ(f.Open(path), 0);
    // Any key number inserts.
    for (uint32_t id : {5u, 3u, 9u}) ASSERT_EQ(f.Insert(SmallRecord(id), static_cast<int8_t>(id - 4)), 0) << id;
  }
  std::vector<uint32_t> Walk() {
    std::vector<uint32_t> ids;
    for (int16_t st = f.Op(BOP_STEP_FIRST); st == 0; st = f.Op(BOP_STEP_NEXT)) ids.push_back(IdOf(f.record));
    return ids;
  }
  TempDir dir;
  std::string path;
  Btr f{kSmallRec};
};

TEST_F(Keyless, StatShowsNoKeyAndStepWalksInArrival) {
  Bytes stat(64, 0);
  ASSERT_EQ(Call(f, BOP_STAT, &stat), 0);
  EXPECT_EQ(stat.size(), std::size_t{BSPEC_FILE_SIZE});
  EXPECT_EQ(SpecLoad16(stat.data(), BSPEC_KEY_COUNT), 0);
  EXPECT_EQ(SpecRecordCount(stat.data()), 3u);
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{5, 3, 9}));
}

TEST_F(Keyless, PositionsReadAndChangeWithAnyKeyNumber) {
  ASSERT_EQ(f.Op(BOP_STEP_LAST), 0);
  const uint32_t pos = f.Position();
  for (int8_t key : {int8_t{-1}, int8_t{0}, int8_t{7}}) {
    Bytes rec = LE(pos, 4);
    rec.resize(kSmallRec);
    ASSERT_EQ(Call(f, BOP_GET_DIRECT, &rec, key), 0) << int{key};
    EXPECT_EQ(IdOf(rec), 9u);
  }
  ASSERT_EQ(f.Update(SmallRecord(19)), 0);
  ASSERT_EQ(f.Op(BOP_STEP_PREVIOUS), 0) << "Step goes on from a record read by position";
  EXPECT_EQ(IdOf(f.record), 3u);
  ASSERT_EQ(f.Op(BOP_DELETE), 0);
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{5, 19}));
}

TEST_F(Keyless, EveryKeyedReadGives6) {
  const int ops[] = {BOP_GET_EQUAL, BOP_GET_NEXT, BOP_GET_PREVIOUS, BOP_GET_GREATER, BOP_GET_GE, BOP_GET_LESS, BOP_GET_LE,
                     BOP_GET_FIRST, BOP_GET_LAST, BOP_GET_FIRST + BOP_KEY_ONLY, BOP_FIND_PERCENTAGE};
  for (int op : ops) {
    ASSERT_EQ(f.Op(BOP_STEP_FIRST), 0);
    EXPECT_EQ(f.Op(static_cast<uint16_t>(op), 0), BSTATUS_INVALID_KEY) << op;
  }
  Bytes pct = LE(0, 2);
  pct.resize(kSmallRec);
  EXPECT_EQ(Call(f, BOP_GET_BY_PERCENTAGE, &pct, 0), BSTATUS_INVALID_KEY);
  pct = LE(10000, 2);
  pct.resize(kSmallRec);
  ASSERT_EQ(Call(f, BOP_GET_BY_PERCENTAGE, &pct, -1), 0);
  EXPECT_EQ(IdOf(pct), 9u);
}

TEST_F(Keyless, CreateIndexGivesKeyZeroOverTheRecordsThere) {
  Bytes segs = BuildSpec(kSmallRec, {{{1, 4, 0, BTYPE_UNSIGNED}}});
  segs.erase(segs.begin(), segs.begin() + BSPEC_FILE_SIZE);
  ASSERT_EQ(f.Insert(SmallRecord(3)), 0);  // a second 3: a unique key cannot be built
  uint32_t len = static_cast<uint32_t>(segs.size());
  EXPECT_EQ(BTRCALL(BOP_CREATE_INDEX, f.block, segs.data(), &len, nullptr, 0, 0), BSTATUS_DUPLICATE_KEY);
  EXPECT_EQ(f.Op(BOP_GET_FIRST, 0), BSTATUS_INVALID_KEY) << "still without keys";
  ASSERT_EQ(f.Op(BOP_STEP_LAST), 0);
  ASSERT_EQ(f.Op(BOP_DELETE), 0);
  ASSERT_EQ(BTRCALL(BOP_CREATE_INDEX, f.block, segs.data(), &len, nullptr, 0, 0), 0);
  ASSERT_EQ(f.Close(), 0);
  ASSERT_EQ(f.Open(path), 0);
  std::vector<uint32_t> ids;
  for (int16_t st = f.Op(BOP_GET_FIRST, 0); st == 0; st = f.Op(BOP_GET_NEXT, 0)) ids.push_back(IdOf(f.record));
  EXPECT_EQ(ids, (std::vector<uint32_t>{3, 5, 9}));
  ASSERT_EQ(f.Insert(SmallRecord(4), 0), 0);
  ASSERT_EQ(f.Op(BOP_GET_NEXT, 0), 0) << "an insert is now on key 0's path";
  EXPECT_EQ(IdOf(f.record), 5u);
}

}  // namespace
}  // namespace korvo::test
