// Every key type sorts its values in the key's order, read forwards with
// Get First + Get Next and backwards with Get Last + Get Previous.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <ostream>
#include <random>

#include "support.h"
#include "values.h"

namespace korvo::test {
namespace {

struct OrderCase {
  std::string name;
  std::vector<SegmentSpec> key;
  std::vector<Bytes> ascending;  // key bytes, in the order the key must give
  friend void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.name; }
};

std::vector<OrderCase> Cases() {
  return {
      {"integer2", {{1, 2, 0, BTYPE_INTEGER}},
       {Int(-32768, 2), Int(-300, 2), Int(-1, 2), Int(0, 2), Int(1, 2), Int(255, 2), Int(256, 2), Int(32767, 2)}},
      {"integer4", {{1, 4, 0, BTYPE_INTEGER}},
       {Int(INT32_MIN, 4), Int(-70000, 4), Int(-256, 4), Int(-1, 4), Int(0, 4), Int(65536, 4), Int(INT32_MAX, 4)}},
      {"integer8", {{1, 8, 0, BTYPE_INTEGER}},
       {Int(INT64_MIN, 8), Int(-(int64_t{1} << 40), 8), Int(-1, 8), Int(0, 8), Int(int64_t{1} << 33, 8),
        Int(INT64_MAX, 8)}},
      {"integer1", {{1, 1, 0, BTYPE_INTEGER}}, {Int(-128, 1), Int(-1, 1), Int(0, 1), Int(127, 1)}},
      {"unsigned2", {{1, 2, 0, BTYPE_UNSIGNED}}, {LE(0, 2), LE(1, 2), LE(255, 2), LE(256, 2), LE(65535, 2)}},
      {"unsigned4", {{1, 4, 0, BTYPE_UNSIGNED}},
       {LE(0, 4), LE(0xFF, 4), LE(0x100, 4), LE(0xFFFF, 4), LE(0x10000, 4), LE(0xFFFFFFFF, 4)}},
      {"binary flag without type is unsigned", {{1, 2, BKEY_BINARY}}, {LE(1, 2), LE(0x100, 2), LE(0x8000, 2)}},
      {"lstring shorter before longer", {{1, 6, 0, BTYPE_LSTRING}},
       {LStr("", 6), LStr("A", 6), LStr("AB", 6), LStr("ABC", 6), LStr("ABD", 6), LStr("B", 6), LStr("a", 6)}},
      {"zstring", {{1, 6, 0, BTYPE_ZSTRING}},
       {Chars("", 6), Chars("A", 6), Chars("AB", 6), Chars("ABC", 6), Chars("B", 6)}},
      {"string bytes", {{1, 4, 0, BTYPE_STRING}},
       {Chars("AAAA", 4), Chars("AAAB", 4), Chars("B", 4), Chars("B   ", 4), Chars("b", 4)}},
      {"descending integer", {{1, 2, BKEY_DESCENDING, BTYPE_INTEGER}},
       {Int(500, 2), Int(1, 2), Int(0, 2), Int(-1, 2), Int(-500, 2)}},
      {"descending lstring", {{1, 6, BKEY_DESCENDING, BTYPE_LSTRING}},
       {LStr("B", 6), LStr("AB", 6), LStr("A", 6), LStr("", 6)}},
      {"case-insensitive lstring", {{1, 8, BKEY_CASE_INSENSITIVE, BTYPE_LSTRING}},
       {LStr("apple", 8), LStr("Banana", 8), LStr("cherry", 8), LStr("DATE", 8), LStr("\xE9t\xE9", 8)}},
      {"segmented string then descending integer",
       {{1, 1, 0, BTYPE_STRING}, {2, 2, BKEY_DESCENDING, BTYPE_INTEGER}},
       {Cat(Chars("A", 1), Int(5, 2)), Cat(Chars("A", 1), Int(3, 2)), Cat(Chars("A", 1), Int(-2, 2)),
        Cat(Chars("B", 1), Int(9, 2)), Cat(Chars("B", 1), Int(-1, 2))}},
      {"segmented lstring then unsigned", {{1, 4, 0, BTYPE_LSTRING}, {5, 2, 0, BTYPE_UNSIGNED}},
       {Cat(LStr("A", 4), LE(2, 2)), Cat(LStr("A", 4), LE(300, 2)), Cat(LStr("AB", 4), LE(1, 2))}},
  };
}

class KeyOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(KeyOrder, ForwardsAndBackwards) {
  const OrderCase &c = GetParam();
  TempDir dir;
  const std::string path = dir.File("order.btr");
  ASSERT_EQ(CreateFile(path, BuildSpec(32, {c.key})), 0);
  Btr f(32);
  ASSERT_EQ(f.Open(path), 0);
  // Insert in a scrambled order so that insertion order cannot pass for key order.
  std::vector<std::size_t> order(c.ascending.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  for (std::size_t i : order) ASSERT_EQ(f.Insert(Record(c.ascending[i], static_cast<uint8_t>(i))), 0) << i;

  std::vector<int> forwards, backwards;
  for (int16_t st = f.Op(BOP_GET_FIRST); st == 0; st = f.Op(BOP_GET_NEXT)) forwards.push_back(f.record.back());
  EXPECT_EQ(f.Op(BOP_GET_NEXT), BSTATUS_END_OF_FILE);
  for (int16_t st = f.Op(BOP_GET_LAST); st == 0; st = f.Op(BOP_GET_PREVIOUS)) backwards.push_back(f.record.back());
  EXPECT_EQ(f.Op(BOP_GET_PREVIOUS), BSTATUS_END_OF_FILE);

  std::vector<int> expected;
  for (std::size_t i = 0; i < c.ascending.size(); ++i) expected.push_back(static_cast<int>(i));
  EXPECT_EQ(forwards, expected);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(backwards, expected);

  // A commit after every second step: the step after it reads on from the
  // form the block stands on, once one served from a run without asking the
  // storage and once a run's first row.
  Btr other(32);
  ASSERT_EQ(other.Open(path), 0);
  ASSERT_EQ(other.Op(BOP_STEP_FIRST), 0);
  auto interrupted = [&](uint16_t first, uint16_t step) {
    std::vector<int> tags;
    int16_t st = f.Op(first);
    for (int i = 0; st == 0; ++i, st = f.Op(step)) {
      tags.push_back(f.record.back());
      if (i % 2 == 0) {
        EXPECT_EQ(other.Update(other.record), 0);
      }
    }
    EXPECT_EQ(st, BSTATUS_END_OF_FILE);
    return tags;
  };
  EXPECT_EQ(interrupted(BOP_GET_LAST, BOP_GET_PREVIOUS), expected);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(interrupted(BOP_GET_FIRST, BOP_GET_NEXT), expected);
}

INSTANTIATE_TEST_SUITE_P(Types, KeyOrder, ::testing::ValuesIn(Cases()),
                         [](const auto &p) {
                           std::string n = p.param.name;
                           for (char &ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Values that differ only where the key ignores them are the same key.
struct SameKeyCase {
  std::string name;
  std::vector<SegmentSpec> key;
  Bytes a, b;
  friend void PrintTo(const SameKeyCase &c, std::ostream *os) { *os << c.name; }
};

class SameKey : public ::testing::TestWithParam<SameKeyCase> {};

TEST_P(SameKey, SecondInsertIsDuplicate) {
  const SameKeyCase &c = GetParam();
  TempDir dir;
  const std::string path = dir.File("same.btr");
  ASSERT_EQ(CreateFile(path, BuildSpec(32, {c.key})), 0);
  Btr f(32);
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Insert(Record(c.a, 1)), 0);
  EXPECT_EQ(f.Insert(Record(c.b, 2)), BSTATUS_DUPLICATE_KEY);
  EXPECT_EQ(f.Seek(BOP_GET_EQUAL, c.b), 0);
  EXPECT_EQ(f.record.back(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Types, SameKey,
    ::testing::Values(
        SameKeyCase{"lstring_bytes_after_length", {{1, 6, 0, BTYPE_LSTRING}}, LStr("AB", 6),
                    Bytes{2, 'A', 'B', 'x', 'y', 'z'}},
        SameKeyCase{"lstring_length_past_capacity", {{1, 4, 0, BTYPE_LSTRING}}, Bytes{200, 'A', 'B', 'C'},
                    Bytes{3, 'A', 'B', 'C'}},
        SameKeyCase{"zstring_bytes_after_zero", {{1, 6, 0, BTYPE_ZSTRING}}, Chars("AB", 6),
                    Bytes{'A', 'B', 0, 'q', 'q', 'q'}},
        SameKeyCase{"case_insensitive", {{1, 8, BKEY_CASE_INSENSITIVE, BTYPE_LSTRING}}, LStr("Acme", 8),
                    LStr("ACME", 8)},
        SameKeyCase{"case_insensitive_latin", {{1, 8, BKEY_CASE_INSENSITIVE, BTYPE_ZSTRING}}, Chars("\xE9t\xE9", 8),
                    Chars("\xC9T\xC9", 8)}),
    [](const auto &p) { return p.param.name; });

TEST(Autoincrement, ZeroGetsTheNextValueWrittenBack) {
  TempDir dir;
  const std::string path = dir.File("auto.btr");
  ASSERT_EQ(CreateFile(path, BuildSpec(32, {{{1, 4, 0, BTYPE_AUTOINCREMENT}}})), 0);
  Btr f(32);
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Insert(Record(Int(0, 4), 1)), 0);
  EXPECT_EQ(Bytes(f.record.begin(), f.record.begin() + 4), Int(1, 4));
  EXPECT_EQ(Bytes(f.key, f.key + 4), Int(1, 4));
  ASSERT_EQ(f.Insert(Record(Int(10, 4), 2)), 0);
  ASSERT_EQ(f.Insert(Record(Int(0, 4), 3)), 0);
  EXPECT_EQ(Bytes(f.record.begin(), f.record.begin() + 4), Int(11, 4));
  EXPECT_EQ(f.Insert(Record(Int(10, 4), 4)), BSTATUS_DUPLICATE_KEY);
}

}  // namespace
}  // namespace korvo::test
