// Get By Percentage and Find Percentage: places along a key and in physical
// order, both ways, on keys added by Create Index too, and the statuses of each.
#include <algorithm>
#include <numeric>
#include <random>

#include "more_ops_support.h"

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
