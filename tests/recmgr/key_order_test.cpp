// Every key type sorts its values in the key's order, read forwards with
// Get First + Get Next and backwards with Get Last + Get Previous.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <ostream>
#include <random>

#include "support.h"
#include "values.h"

namespace korvo::test {
namespace {

// A value's index in `ascending` doubles as its tag: Fill stores it in the record's last byte, and
// the tests compare the tags read back with 0, 1, 2 and so on. The values must therefore stay
// strictly ascending, because the keys allow no duplicates and two values that the key holds equal
// would fail on insert. A value holds the bytes of the whole key from the record's first byte on,
// segment after segment.
struct OrderCase {
  std::string name;
  std::vector<SegmentSpec> key;
  std::vector<Bytes> ascending;  // key bytes, in the order the key must give
  // GoogleTest finds this by argument-dependent lookup and prints the name for a failing case in
  // place of a dump of the struct's bytes.
  friend void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.name; }
};

// Neighbours are chosen so that a plain byte comparison fails. Little-endian 255 is FF 00 and 256
// is 00 01, so comparing from the first byte would put 256 first. An lstring begins with its
// length, so raw bytes would put "B" (1, 'B') before "AB" (2, 'A', 'B'). With several segments the
// earlier one decides: "A" with 300 precedes "AB" with 1, and a descending second segment turns
// only its own part round, as in A5, A3, A-2, B9.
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

// The types that hold more than whole numbers and text: each value differs
// from its neighbours in one way the order must see (sign, magnitude,
// scale, the ends of the range, bytes that hold no value).
std::vector<OrderCase> TypedCases() {
  constexpr float kInfF = std::numeric_limits<float>::infinity();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // NaNs are spelled as bit patterns because their sign bit matters here: the negative one sorts
  // before minus infinity and the positive one after plus infinity. Likewise -0.0 and 0.0 are two
  // different keys, in that order.
  const Bytes nanF = LE(0x7FC00000, 4), minusNanF = LE(0xFFC00000, 4);
  const Bytes nan = LE(0x7FF8000000000000, 8), minusNan = LE(0xFFF8000000000000, 8);
  // Bytes that hold no value sort after the real ones: the impossible dates follow the year 65535
  // with days 0, 1, 29, 29, 31, 32, whatever their year. A descending key puts them first. In
  // numeric the last character can carry the sign, so 000B is +2 and stands between 1 and 10,
  // while R alone is -9. In wstring the surrogate pair precedes U+FFFF because code units are
  // compared, not code points. Without case, U+0161 "a" precedes U+0160 "b": the first letters are
  // equal, so the second decides.
  return {
      {"float4", {{1, 4, 0, BTYPE_FLOAT}},
       {minusNanF, F32(-kInfF), F32(-std::numeric_limits<float>::max()), F32(-1.5F), F32(-1.0F),
        F32(-std::numeric_limits<float>::denorm_min()), F32(-0.0F), F32(0.0F),
        F32(std::numeric_limits<float>::denorm_min()), F32(std::numeric_limits<float>::min()), F32(1.0F),
        F32(1.5F), F32(256.0F), F32(std::numeric_limits<float>::max()), F32(kInfF), nanF}},
      {"float8", {{1, 8, 0, BTYPE_FLOAT}},
       {minusNan, F64(-kInf), F64(-1e300), F64(-2.0), F64(-1e-300), F64(-0.0), F64(0.0),
        F64(std::numeric_limits<double>::denorm_min()), F64(1e-300), F64(0.1), F64(1.0), F64(1e300), F64(kInf),
        nan}},
      {"date: no date first, values by year month day, no value last by bytes", {{1, 4, 0, BTYPE_DATE}},
       {Date(0, 0, 0), Date(0, 1, 1), Date(1, 1, 1), Date(1999, 12, 31), Date(2000, 1, 1), Date(2000, 2, 29),
        Date(2000, 3, 1), Date(2000, 12, 31), Date(2001, 1, 1), Date(65535, 12, 31), Date(2000, 1, 0),
        Date(2000, 13, 1), Date(1900, 2, 29), Date(2023, 2, 29), Date(2000, 4, 31), Date(2000, 1, 32)}},
      {"time", {{1, 4, 0, BTYPE_TIME}},
       {Time(0, 0, 0, 0), Time(0, 0, 0, 1), Time(0, 0, 0, 99), Time(0, 0, 1, 0), Time(0, 0, 59, 99),
        Time(0, 1, 0, 0), Time(0, 59, 59, 99), Time(1, 0, 0, 0), Time(12, 30, 0, 0), Time(23, 59, 59, 99),
        Time(24, 0, 0, 0), Time(0, 60, 0, 0), Time(0, 0, 60, 0), Time(0, 0, 0, 100)}},
      {"decimal", {{1, 3, 0, BTYPE_DECIMAL}},
       {Packed("-99999", 3), Packed("-10000", 3), Packed("-1001", 3), Packed("-1000", 3), Packed("-1", 3),
        Packed("0", 3), Packed("1", 3), Packed("999", 3), Packed("1000", 3), Packed("99999", 3),
        Bytes{0x00, 0x0A, 0x0C}, Bytes{0xA0, 0x00, 0x0C}}},
      {"decimal of one byte", {{1, 1, 0, BTYPE_DECIMAL}},
       {Packed("-9", 1), Packed("-1", 1), Packed("0", 1), Packed("1", 1), Packed("9", 1), Bytes{0xA0}}},
      {"money", {{1, 8, 0, BTYPE_MONEY}},
       {Packed("-999999999999999", 8), Packed("-100", 8), Packed("-99", 8), Packed("0", 8), Packed("1", 8),
        Packed("1000", 8), Packed("999999999999999", 8)}},
      {"logical", {{1, 1, 0, BTYPE_LOGICAL}}, {LE(0, 1), LE(1, 1), LE(2, 1), LE(255, 1)}},
      {"logical2", {{1, 2, 0, BTYPE_LOGICAL}}, {LE(0, 2), LE(1, 2), LE(255, 2), LE(256, 2), LE(65535, 2)}},
      {"numeric", {{1, 4, 0, BTYPE_NUMERIC}},
       {Numeric("-9999", 4), Numeric("-1000", 4), Numeric("-11", 4), Numeric("-10", 4), Numeric("-1", 4),
        Numeric("0", 4), Numeric("1", 4), Bytes{'0', '0', '0', 'B'}, Numeric("10", 4), Numeric("9999", 4),
        Chars("    ", 4), Chars(" 12", 4), Chars("12a4", 4)}},
      {"numeric of one character", {{1, 1, 0, BTYPE_NUMERIC}},
       {Bytes{'R'}, Bytes{'J'}, Bytes{'0'}, Bytes{'A'}, Bytes{'9'}, Bytes{' '}}},
      {"bfloat4", {{1, 4, 0, BTYPE_BFLOAT}},
       {BFloat(true, 255, 0x7FFFFF, 4), BFloat(true, 130, 1, 4), BFloat(true, 130, 0, 4), BFloat(true, 129, 0, 4),
        BFloat(true, 1, 0, 4), BFloat(false, 0, 0, 4), BFloat(false, 1, 0, 4), BFloat(false, 129, 0, 4),
        BFloat(false, 129, 0x400000, 4), BFloat(false, 130, 0, 4), BFloat(false, 255, 0x7FFFFF, 4)}},
      {"bfloat8", {{1, 8, 0, BTYPE_BFLOAT}},
       {BFloat(true, 200, 5, 8), BFloat(true, 129, 0, 8), BFloat(false, 0, 0, 8), BFloat(false, 129, 0, 8),
        BFloat(false, 129, 1, 8), BFloat(false, 200, 0x7FFFFFFFFFFFFF, 8)}},
      {"numeric sts", {{1, 4, 0, BTYPE_NUMERIC_STS}},
       {Sts("-999", 4), Sts("-100", 4), Sts("-1", 4), Sts("0", 4), Sts("1", 4), Chars("002 ", 4), Sts("010", 4),
        Sts("999", 4), Chars("    ", 4), Chars("0010", 4), Chars("1 2+", 4)}},
      {"currency", {{1, 8, 0, BTYPE_CURRENCY}},
       {Int(INT64_MIN, 8), Int(-10000, 8), Int(-1, 8), Int(0, 8), Int(1, 8), Int(10000, 8), Int(INT64_MAX, 8)}},
      {"timestamp", {{1, 8, 0, BTYPE_TIMESTAMP}},
       {LE(0, 8), LE(1, 8), LE(0xFF, 8), LE(0x100, 8), LE(uint64_t{1} << 32, 8), LE(UINT64_MAX, 8)}},
      {"wstring by code unit", {{1, 6, 0, BTYPE_WSTRING}},
       {Wide(u"", 6, 0), Wide(u"", 6), Wide(u"A", 6, 0), Wide(u"A", 6), Wide(u"AB", 6), Wide(u"B", 6),
        Wide(u"a", 6), Wide(u"\u00E9", 6), Wide(u"\u0100", 6), Wide(u"\u20AC", 6), Wide(u"\xD83D\xDE00", 6),
        Wide(u"\uFFFF", 6)}},
      {"wzstring", {{1, 6, 0, BTYPE_WZSTRING}},
       {Wide(u"", 6, 0), Wide(u"A", 6, 0), Wide(u"AB", 6, 0), Wide(u"ABC", 6, 0), Wide(u"B", 6, 0),
        Wide(u"\u0100", 6, 0)}},
      {"case-insensitive wstring", {{1, 8, BKEY_CASE_INSENSITIVE, BTYPE_WSTRING}},
       {Wide(u"apple", 8), Wide(u"Bean", 8), Wide(u"cake", 8), Wide(u"\u00E9t\u00E9", 8), Wide(u"\u0161a", 8),
        Wide(u"\u0160b", 8), Wide(u"\u00FF", 8)}},
      {"guid by bytes", {{1, 16, 0, BTYPE_GUID}},
       {Bytes(16, 0), Cat(Bytes(15, 0), Bytes{1}), Cat(Bytes{1}, Bytes(15, 0)), Cat(Bytes{0x80}, Bytes(15, 0)),
        Bytes(16, 0xFF)}},
      {"descending decimal", {{1, 2, BKEY_DESCENDING, BTYPE_DECIMAL}},
       {Bytes{0xA0, 0x0C}, Packed("999", 2), Packed("1", 2), Packed("0", 2), Packed("-1", 2), Packed("-999", 2)}},
      {"descending date", {{1, 4, BKEY_DESCENDING, BTYPE_DATE}},
       {Date(2000, 13, 1), Date(2024, 1, 2), Date(2024, 1, 1), Date(1, 1, 1), Date(0, 0, 0)}},
      {"descending float", {{1, 8, BKEY_DESCENDING, BTYPE_FLOAT}},
       {nan, F64(1.0), F64(0.0), F64(-0.0), F64(-1.0), minusNan}},
      {"date then descending decimal then wstring",
       {{1, 4, 0, BTYPE_DATE}, {5, 2, BKEY_DESCENDING, BTYPE_DECIMAL}, {7, 4, 0, BTYPE_WSTRING}},
       {Cat(Cat(Date(2024, 1, 1), Packed("5", 2)), Wide(u"b", 4)), Cat(Cat(Date(2024, 1, 1), Packed("-5", 2)), Wide(u"a", 4)),
        Cat(Cat(Date(2024, 1, 1), Packed("-5", 2)), Wide(u"b", 4)), Cat(Cat(Date(2024, 1, 2), Packed("9", 2)), Wide(u"a", 4))}},
      {"numeric then float then guid",
       {{1, 3, 0, BTYPE_NUMERIC}, {4, 4, 0, BTYPE_FLOAT}, {8, 16, 0, BTYPE_GUID}},
       {Cat(Cat(Numeric("-12", 3), F32(5.0F)), Bytes(16, 9)), Cat(Cat(Numeric("3", 3), F32(-1.0F)), Bytes(16, 1)),
        Cat(Cat(Numeric("3", 3), F32(2.0F)), Bytes(16, 0)), Cat(Cat(Numeric("3", 3), F32(2.0F)), Bytes(16, 1))}},
  };
}

// GoogleTest builds a new fixture for each test and case, so the file and the handle are never
// shared between two cases.
class KeyOrder : public ::testing::TestWithParam<OrderCase> {
 protected:
  // A file of the case's key holding its values, each tagged with its
  // place, inserted in a scrambled order so that insertion order cannot
  // pass for key order.
  void Fill(const std::string &path, unsigned seed) {
    const OrderCase &c = GetParam();
    // Records are 32 bytes long: the key lies at the front and the tag in byte 31, so a key must
    // end before that byte.
    ASSERT_EQ(CreateFile(path, BuildSpec(32, {c.key})), 0);
    ASSERT_EQ(f.Open(path), 0);
    std::vector<std::size_t> order(c.ascending.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // A fixed seed repeats the same order from run to run with the same standard library;
    // std::shuffle itself may differ between libraries.
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    // The tag is one byte, so a case can hold at most 256 values before tags repeat. A failed
    // ASSERT returns only from Fill, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    for (std::size_t i : order) ASSERT_EQ(f.Insert(Record(c.ascending[i], static_cast<uint8_t>(i))), 0) << i;
  }

  // Members are destroyed in reverse order, so the handle goes before the directory that holds its
  // file.
  TempDir dir;
  Btr f{32};
};

TEST_P(KeyOrder, ForwardsAndBackwards) {
  const OrderCase &c = GetParam();
  const std::string path = dir.File("order.btr");
  ASSERT_NO_FATAL_FAILURE(Fill(path, 42));

  std::vector<int> forwards, backwards;
  // Any status but 0 ends the walk, so an error halfway shows up as a short list of tags. The
  // further Get Next checks that a handle past the end keeps answering end of file.
  for (int16_t st = f.Op(BOP_GET_FIRST); st == 0; st = f.Op(BOP_GET_NEXT)) forwards.push_back(f.record.back());
  EXPECT_EQ(f.Op(BOP_GET_NEXT), BSTATUS_END_OF_FILE);
  for (int16_t st = f.Op(BOP_GET_LAST); st == 0; st = f.Op(BOP_GET_PREVIOUS)) backwards.push_back(f.record.back());
  EXPECT_EQ(f.Op(BOP_GET_PREVIOUS), BSTATUS_END_OF_FILE);

  std::vector<int> expected;
  for (std::size_t i = 0; i < c.ascending.size(); ++i) expected.push_back(static_cast<int>(i));
  EXPECT_EQ(forwards, expected);
  // `expected` stays reversed from here until the second reverse below; the backward interrupted
  // walk between them relies on that.
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(backwards, expected);

  // A commit after every second step: the step after it reads on from the
  // form the block stands on, once one served from a run without asking the
  // storage and once a run's first row.
  Btr other(32);
  ASSERT_EQ(other.Open(path), 0);
  // The second handle needs a current record before it can update. Its buffer then holds that
  // record, and writing the same bytes back makes a commit that moves no key.
  ASSERT_EQ(other.Op(BOP_STEP_FIRST), 0);
  auto interrupted = [&](uint16_t first, uint16_t step) {
    std::vector<int> tags;
    int16_t st = f.Op(first);
    for (int i = 0; st == 0; ++i, st = f.Op(step)) {
      tags.push_back(f.record.back());
      // Writes follow reads 0, 2, 4 and so on. Read 1 thus comes straight after a commit and read
      // 2 does not, which mixes both kinds of step in one walk.
      if (i % 2 == 0) {
        EXPECT_EQ(other.Update(other.record), 0);
      }
    }
    // The status that ended the loop is checked here, so a walk broken off by the other handle's
    // commits is told apart from one that reached the end.
    EXPECT_EQ(st, BSTATUS_END_OF_FILE);
    return tags;
  };
  EXPECT_EQ(interrupted(BOP_GET_LAST, BOP_GET_PREVIOUS), expected);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(interrupted(BOP_GET_FIRST, BOP_GET_NEXT), expected);
}

// GoogleTest accepts only letters, digits and underscores in a test name, and no name twice under
// one prefix. "descending float" becomes "descending_float", so two cases must not differ in
// punctuation alone.
std::string CaseName(const ::testing::TestParamInfo<OrderCase> &p) {
  std::string n = p.param.name;
  // The cast in the loop is needed because isalnum is undefined for a negative char other than
  // EOF.
  for (char &ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

// Get Next Extended's filter compares a field of the key's type as the key
// orders it: every comparison against the first, a middle and the last
// value selects exactly the values on its side.
TEST_P(KeyOrder, FilterComparesInTheTypesOrder) {
  const OrderCase &c = GetParam();
  const SegmentSpec &seg = c.key[0];
  // A type below 0 means that the segment names none, as in the case with only the binary flag,
  // and the term has to state one. A descending key would swap the sides that the indexes stand
  // for.
  if (c.key.size() != 1 || seg.type < 0 || (seg.flags & BKEY_DESCENDING) != 0)
    GTEST_SKIP() << "a filter term is one field, ascending";
  ASSERT_NO_FATAL_FAILURE(Fill(dir.File("filter.btr"), 7));

  const uint8_t fold = (seg.flags & BKEY_CASE_INSENSITIVE) ? BEXT_CASE_INSENSITIVE : 0;
  const std::size_t n = c.ascending.size();
  // With the seven values of integer4 the pivots are 0, 3 and 6, so both ends and a value with
  // neighbours on either side are tried.
  for (const std::size_t pivot : {std::size_t{0}, n / 2, n - 1}) {
    for (uint8_t cmp = BEXT_EQUAL; cmp <= BEXT_LESS_OR_EQUAL; ++cmp) {
      SCOPED_TRACE("value " + std::to_string(pivot) + ", comparison " + std::to_string(cmp));
      const Bytes &value = c.ascending[pivot];
      // The header: two bytes for the descriptor's length, filled in once it is known, then "EG",
      // a reject count of 0 and the number of terms, 1.
      Bytes d = Cat(Cat(LE(0, 2), Chars("EG", 2)), Cat(LE(0, 2), LE(1, 2)));
      d.push_back(static_cast<uint8_t>(seg.type));
      // The field's length, then its offset. Offsets count from 0 here, while a key segment's
      // position counts from 1, so the key at position 1 is at offset 0.
      d = Cat(Cat(d, LE(value.size(), 2)), LE(0, 2));
      d.push_back(static_cast<uint8_t>(cmp + fold));
      d.push_back(BEXT_LAST);
      // After the value comes what to return: up to 100 records, one field of each, 1 byte long at
      // offset 31, which is the tag.
      d = Cat(Cat(Cat(d, value), Cat(LE(100, 2), LE(1, 2))), Cat(LE(1, 2), LE(31, 2)));
      // Only the low byte is set, which is enough while the descriptor stays below 256 bytes. It
      // takes 23 bytes plus the value, so 39 for a guid.
      d[0] = static_cast<uint8_t>(d.size());
      // The extended call of the round before ran to the end of the file, so the handle is
      // positioned anew for each comparison.
      ASSERT_EQ(f.Op(BOP_STEP_FIRST), 0);
      Bytes buf = d;
      // The same buffer carries the descriptor in and the answer out, so it is enlarged to leave
      // room for the records.
      buf.resize(4096);
      auto len = static_cast<uint32_t>(buf.size());
      // End of file is the expected answer, not a failure: a case has far fewer than the 100
      // records asked for, so the scan runs out before the count is filled.
      ASSERT_EQ(BTRCALL(BOP_STEP_NEXT_EXTENDED, f.block, buf.data(), &len, f.key, 255, 0), BSTATUS_END_OF_FILE);
      std::vector<int> got, expected;
      const std::size_t count = buf[0] | buf[1] << 8;
      // An entry takes 7 bytes after the leading count: 2 for the length, 4 for the record's
      // position and 1 for the tag, which is therefore at +6.
      for (std::size_t i = 0, at = 2; i < count; ++i, at += 7) got.push_back(buf[at + 6]);
      // Stepping follows the stored order, which Fill scrambled, so the tags are sorted before
      // they are compared.
      std::sort(got.begin(), got.end());
      for (std::size_t i = 0; i < n; ++i) {
        // Indexed by the comparison code, so the order of the entries must match the codes; entry
        // 0 is unused. For integer4 with pivot 3, the value -1, "greater" expects tags 4, 5 and 6:
        // 0, 65536 and INT32_MAX.
        const bool pass[] = {false, i == pivot, i > pivot, i < pivot, i != pivot, i >= pivot, i <= pivot};
        if (pass[cmp]) expected.push_back(static_cast<int>(i));
      }
      EXPECT_EQ(got, expected);
    }
  }
}

// The two tables run under separate prefixes, so a case name has to be unique only within its own
// table.
INSTANTIATE_TEST_SUITE_P(Types, KeyOrder, ::testing::ValuesIn(Cases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Typed, KeyOrder, ::testing::ValuesIn(TypedCases()), CaseName);

// Values that differ only where the key ignores them are the same key.
struct SameKeyCase {
  // Used unchanged as the test's name, so it may hold only letters, digits and underscores;
  // CaseName is not applied here.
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
  // Looking up the second spelling must find the record stored under the first, so search values
  // are normalised like stored ones. Tag 1 shows that the refused insert replaced nothing.
  EXPECT_EQ(f.Seek(BOP_GET_EQUAL, c.b), 0);
  EXPECT_EQ(f.record.back(), 1);
}

// In each pair the bytes differ but the value does not. A length byte of 200 in a 4-byte lstring
// counts as 3, all that fits. The last half-byte of a packed number is its sign, where F equals C
// and B equals D, so 01 2B is -12. In numeric, "001{" is +10 and "000}" is minus zero. A bfloat
// with exponent 0 is zero whatever its sign and mantissa. The u16string takes an explicit length
// of 3, since otherwise it would end at the embedded zero.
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
                    Chars("\xC9T\xC9", 8)},
        SameKeyCase{"decimal_minus_zero", {{1, 2, 0, BTYPE_DECIMAL}}, Packed("0", 2), Packed("-0", 2)},
        SameKeyCase{"decimal_other_plus_sign", {{1, 2, 0, BTYPE_DECIMAL}}, Packed("12", 2), Packed("12", 2, 0xF)},
        SameKeyCase{"money_other_minus_sign", {{1, 2, 0, BTYPE_MONEY}}, Packed("-12", 2), Bytes{0x01, 0x2B}},
        SameKeyCase{"numeric_plus_zero_either_way", {{1, 4, 0, BTYPE_NUMERIC}}, Numeric("10", 4), Chars("001{", 4)},
        SameKeyCase{"numeric_minus_zero", {{1, 4, 0, BTYPE_NUMERIC}}, Numeric("0", 4), Chars("000}", 4)},
        SameKeyCase{"numeric_sts_blank_is_plus", {{1, 4, 0, BTYPE_NUMERIC_STS}}, Sts("12", 4), Chars("012 ", 4)},
        SameKeyCase{"numeric_sts_minus_zero", {{1, 4, 0, BTYPE_NUMERIC_STS}}, Sts("0", 4), Chars("000-", 4)},
        SameKeyCase{"bfloat_exponent_zero_is_zero", {{1, 4, 0, BTYPE_BFLOAT}}, BFloat(false, 0, 0, 4),
                    BFloat(true, 0, 0x1234, 4)},
        SameKeyCase{"wstring_case_insensitive", {{1, 8, BKEY_CASE_INSENSITIVE, BTYPE_WSTRING}},
                    Wide(u"\u00E9t\u0161", 8), Wide(u"\u00C9T\u0160", 8)},
        SameKeyCase{"wzstring_units_after_zero", {{1, 6, 0, BTYPE_WZSTRING}}, Wide(u"A", 6, 0),
                    Wide(std::u16string(u"A\0Z", 3), 6)}),
    [](const auto &p) { return p.param.name; });

TEST(Autoincrement, ZeroGetsTheNextValueWrittenBack) {
  TempDir dir;
  const std::string path = dir.File("auto.btr");
  ASSERT_EQ(CreateFile(path, BuildSpec(32, {{{1, 4, 0, BTYPE_AUTOINCREMENT}}})), 0);
  Btr f(32);
  ASSERT_EQ(f.Open(path), 0);
  // A zero asks for a number. The first one in an empty file is 1, and it comes back in both the
  // record buffer and the key buffer.
  ASSERT_EQ(f.Insert(Record(Int(0, 4), 1)), 0);
  EXPECT_EQ(Bytes(f.record.begin(), f.record.begin() + 4), Int(1, 4));
  EXPECT_EQ(Bytes(f.key, f.key + 4), Int(1, 4));
  // A value other than zero is stored as given and moves the counting on: the next zero becomes
  // 11, not 2. Giving 10 again is an ordinary duplicate and is not renumbered.
  ASSERT_EQ(f.Insert(Record(Int(10, 4), 2)), 0);
  ASSERT_EQ(f.Insert(Record(Int(0, 4), 3)), 0);
  EXPECT_EQ(Bytes(f.record.begin(), f.record.begin() + 4), Int(11, 4));
  EXPECT_EQ(f.Insert(Record(Int(10, 4), 4)), BSTATUS_DUPLICATE_KEY);
}

}  // namespace
}  // namespace korvo::test
