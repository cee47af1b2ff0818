// Get By Percentage and Find Percentage: places along a key and in physical
// order, both ways, and the statuses of each.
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
