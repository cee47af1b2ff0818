// The alternate collating sequence (BKEY_ALT_COLLATION): what Create takes,
// the order it gives each text type, Stat's answer, Create Index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "more_ops_support.h"

namespace korvo::test {
namespace {

// Gives a key an alternate collating sequence, a table of 256 weights carried in a block behind
// the specification's segments, and checks what the record manager does with it. Spec builds the
// create buffer for a file with the record's number as key 0 and a text segment as key 1; Value
// lays a string out as that segment's type wants it. Fill inserts strings numbered from 1 and Walk
// reads the numbers back along a key, so an expected order is a plain list of ids.
constexpr uint16_t kWidth = 8;  // the text segment's bytes, at offset 4

// A small letter gets its capital's weight: 'b' is 98 and weighs 66, the same as 'B'. Other bytes
// weigh their own value.
Weights CaseBlind() {
  Weights w{};
  for (int c = 0; c < 256; ++c) w[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return w;
}

// Turns the byte order round: 'a' (97) weighs 158, 'b' 157 and 'c' 156, so "c" sorts first.
Weights Reversed() {
  Weights w{};
  for (int c = 0; c < 256; ++c) w[c] = static_cast<uint8_t>(255 - c);
  return w;
}

// `s` as a value of `type`, kWidth bytes.
Bytes Value(int type, const std::u16string &s) {
  // The zero fill ends a zstring and fills the bytes behind the text of an lstring.
  Bytes b(kWidth, 0);
  switch (type) {
    case BTYPE_STRING:
      for (std::size_t i = 0; i < kWidth; ++i) b[i] = i < s.size() ? static_cast<uint8_t>(s[i]) : ' ';
      break;
    case BTYPE_LSTRING:
      // The length byte takes one of the eight, so the text may have at most seven characters.
      b[0] = static_cast<uint8_t>(s.size());
      for (std::size_t i = 0; i < s.size(); ++i) b[i + 1] = static_cast<uint8_t>(s[i]);
      break;
    case BTYPE_ZSTRING:
      for (std::size_t i = 0; i < s.size(); ++i) b[i] = static_cast<uint8_t>(s[i]);
      break;
    default:  // the wide types
      for (std::size_t i = 0; i < kWidth / 2; ++i) {
        const char16_t u = i < s.size() ? s[i] : type == BTYPE_WSTRING ? u' ' : u'\0';
        b[2 * i] = static_cast<uint8_t>(u);
        b[2 * i + 1] = static_cast<uint8_t>(u >> 8);
      }
  }
  return b;
}

// Positions count from 1, so 5 is offset 4, right behind the id. With an empty `collation` the
// buffer ends at the last segment.
Bytes Spec(int type, uint16_t flags, const Bytes &collation) {
  return Cat(BuildSpec(kSmallRec, {{{1, 4, 0, BTYPE_UNSIGNED}}, {{5, kWidth, flags, type}}}), collation);
}

// Stops at the first status other than 0, so an error shows up as a list that is too short.
std::vector<uint32_t> Walk(Btr &f, int8_t key) {
  std::vector<uint32_t> ids;
  for (int16_t st = f.Op(BOP_GET_FIRST, key); st == 0; st = f.Op(BOP_GET_NEXT, key)) ids.push_back(IdOf(f.record));
  return ids;
}

// Inserts `values` as records 1, 2, 3, ...
void Fill(Btr &f, int type, const std::vector<std::u16string> &values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    Bytes r = Cat(LE(static_cast<uint32_t>(i + 1), 4), Value(type, values[i]));
    r.resize(kSmallRec, 0);
    ASSERT_EQ(f.Insert(r), 0) << i;
  }
}

TEST(Collation, WhatCreateTakes) {
  TempDir dir;
  const Bytes blind = Collation("UPPER", CaseBlind());
  Bytes unsigned_ = blind;
  unsigned_[0] = 0;
  Bytes second = Spec(BTYPE_STRING, BKEY_ALT_COLLATION, blind);
  // The segment now asks for sequence number 1, while the buffer carries only number 0.
  second[SegmentAt(1) + BSEG_COLLATION] = 1;
  struct Case {
    const char *name;
    Bytes spec;
    int16_t status;
  };
  const Case cases[] = {
      {"a sequence", Spec(BTYPE_STRING, BKEY_ALT_COLLATION, blind), 0},
      {"on a wide string, descending", Spec(BTYPE_WZSTRING, BKEY_ALT_COLLATION | BKEY_DESCENDING, blind), 0},
      {"without the signature", Spec(BTYPE_STRING, BKEY_ALT_COLLATION, unsigned_), BSTATUS_COLLATION},
      {"a second sequence", second, BSTATUS_COLLATION},
      {"the buffer ends before it", Spec(BTYPE_STRING, BKEY_ALT_COLLATION, {}), BSTATUS_DATA_BUFFER},
      {"case-insensitive too", Spec(BTYPE_STRING, BKEY_ALT_COLLATION | BKEY_CASE_INSENSITIVE, blind),
       BSTATUS_INCONSISTENT_FLAGS},
      {"on an integer", Spec(BTYPE_INTEGER, BKEY_ALT_COLLATION, blind), BSTATUS_KEY_TYPE},
      {"no key collates: what follows is not read", Spec(BTYPE_STRING, 0, unsigned_), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use one file name, so the second success also needs Create to replace the file the
    // first one left.
    ASSERT_EQ(CreateFile(dir.File("acs.btr"), c.spec), c.status);
  }
}

TEST(Collation, OrdersEachTextTypeByItsWeights) {
  TempDir dir;
  // The ids are 1 to 5. "b" goes in before "B", so a walk that gives 4 before 1 cannot have kept
  // equal weights in insertion order.
  const std::vector<std::u16string> mixed = {u"b", u"A", u"a", u"B", u"c"};
  struct Case {
    const char *name;
    int type;
    uint16_t flags;
    Weights weights;
    std::vector<std::u16string> values;
    std::vector<uint32_t> order;  // the ids along the key
  };
  // Case-blind, `mixed` comes out as A a B b c, ids 2 3 4 1 5; descending is the exact reverse,
  // ties included. Reversed weights put c (156) before b (157) and a (158), ids 3 1 2.
  const Case cases[] = {
      // Equal weights order by the bytes: "A" before "a".
      {"case-blind string", BTYPE_STRING, 0, CaseBlind(), mixed, {2, 3, 4, 1, 5}},
      {"case-blind lstring", BTYPE_LSTRING, 0, CaseBlind(), mixed, {2, 3, 4, 1, 5}},
      {"case-blind zstring, a prefix first", BTYPE_ZSTRING, 0, CaseBlind(), {u"ab", u"A", u"a"}, {2, 3, 1}},
      {"case-blind wstring, a unit past 255 last", BTYPE_WSTRING, 0, CaseBlind(), {u"\u0100", u"b", u"A"}, {3, 2, 1}},
      {"case-blind wzstring", BTYPE_WZSTRING, 0, CaseBlind(), mixed, {2, 3, 4, 1, 5}},
      {"descending", BTYPE_STRING, BKEY_DESCENDING, CaseBlind(), mixed, {5, 1, 4, 3, 2}},
      {"reversed weights", BTYPE_STRING, 0, Reversed(), {u"b", u"a", u"c"}, {3, 1, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("order.btr");
    ASSERT_EQ(CreateFile(path, Spec(c.type, BKEY_ALT_COLLATION | BKEY_DUPLICATES | c.flags, Collation("W", c.weights))),
              0);
    // `f` closes at the end of each pass, which the next pass needs: Create does not replace a
    // file that is open.
    Btr f(kSmallRec);
    ASSERT_EQ(f.Open(path), 0);
    Fill(f, c.type, c.values);
    EXPECT_EQ(Walk(f, 1), c.order);
    // In `mixed`, "B" (id 4) has the same weights as "b" and sorts before it, yet the seek must
    // land on id 1: Get Equal tells the bytes apart as well as the weights.
    ASSERT_EQ(f.Seek(BOP_GET_EQUAL, Value(c.type, c.values[0]), 1), 0);
    EXPECT_EQ(IdOf(f.record), 1u);
  }
}

TEST(Collation, StatReturnsTheSequence) {
  TempDir dir;
  const Bytes blind = Collation("UPPER", CaseBlind());
  const Bytes spec = Spec(BTYPE_STRING, BKEY_ALT_COLLATION | BKEY_MODIFIABLE, blind);
  const std::string path = dir.File("stat.btr");
  ASSERT_EQ(CreateFile(path, Cat(spec, Bytes(40, 0xEE))), 0) << "a longer buffer is no matter";
  Btr f(kSmallRec);
  ASSERT_EQ(f.Open(path), 0);
  const Bytes stat = f.Stat();
  ASSERT_EQ(stat.size(), spec.size());
  // The block starts where a third segment would.
  EXPECT_EQ(Bytes(stat.begin() + SegmentAt(2), stat.end()), blind);
  EXPECT_EQ(SpecLoad16(stat.data(), SegmentAt(1) + BSEG_FLAGS), SpecLoad16(spec.data(), SegmentAt(1) + BSEG_FLAGS));
  // Stat's answer makes the same file again.
  const std::string again = dir.File("again.btr");
  ASSERT_EQ(CreateFile(again, stat), 0);
  Btr g(kSmallRec);
  ASSERT_EQ(g.Open(again), 0);
  // Neither file was given a record, so the whole answers can be compared.
  EXPECT_EQ(g.Stat(), stat);
}

TEST(Collation, CreateIndexTakesOneSequenceAFile) {
  TempDir dir;
  const std::string path = dir.File("index.btr");
  // Only the id is a key at first. The five records are in the file before the text gets an index,
  // so Create Index has to sort what is already there.
  ASSERT_EQ(CreateFile(path, BuildSpec(kSmallRec, {{{1, 4, 0, BTYPE_UNSIGNED}}})), 0);
  Btr f(kSmallRec);
  ASSERT_EQ(f.Open(path), 0);
  Fill(f, BTYPE_STRING, {u"b", u"A", u"a", u"B", u"c"});
  // Create Index takes segments without the file part, so that is cut off the front of a full
  // specification; the sequence, if any, follows the segment.
  auto addIndex = [&](const Bytes &collation) {
    Bytes segs = BuildSpec(kSmallRec, {{{5, kWidth, BKEY_ALT_COLLATION | BKEY_DUPLICATES, BTYPE_STRING}}});
    segs.erase(segs.begin(), segs.begin() + BSPEC_FILE_SIZE);
    segs = Cat(segs, collation);
    uint32_t len = static_cast<uint32_t>(segs.size());
    return BTRCALL(BOP_CREATE_INDEX, f.block, segs.data(), &len, nullptr, 0, 0);
  };
  const Bytes blind = Collation("UPPER", CaseBlind());
  // The refused call leaves no key behind: the next one that succeeds becomes key 1.
  EXPECT_EQ(addIndex({}), BSTATUS_DATA_BUFFER) << "the file has no sequence yet";
  ASSERT_EQ(addIndex(blind), 0);
  EXPECT_EQ(Walk(f, 1), (std::vector<uint32_t>{2, 3, 4, 1, 5}));
  EXPECT_EQ(addIndex(Collation("DOWN", Reversed())), BSTATUS_COLLATION) << "one sequence a file";
  // This becomes key 2, so the refusal before it added nothing either.
  ASSERT_EQ(addIndex({}), 0) << "the file's own";
  EXPECT_EQ(Walk(f, 2), (std::vector<uint32_t>{2, 3, 4, 1, 5}));
  Bytes stat = f.Stat();
  EXPECT_EQ(Bytes(stat.end() - BCOLLATION_SIZE, stat.end()), blind);
  // With the last key that uses it, the sequence goes.
  for (const int8_t key : {int8_t{1}, int8_t{2}}) {
    uint32_t len = 0;
    ASSERT_EQ(BTRCALL(BOP_DROP_INDEX, f.block, nullptr, &len, nullptr, 0, key), 0);
  }
  // What is left is the file part and the one segment of key 0.
  EXPECT_EQ(f.Stat().size(), SegmentAt(1));
}

}  // namespace
}  // namespace korvo::test
