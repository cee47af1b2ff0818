// Null keys (BKEY_NULL, BKEY_MANUAL_NULL): the records a key leaves out,
// as reads, walks, Update, Create Index, Stat and the percentages see them.
#include <gtest/gtest.h>
#include <korvo/recmgr_tools.h>

#include <string>
#include <vector>

#include "more_ops_support.h"

namespace korvo::test {
namespace {

// 16-byte records: an id (key "id", unique), two 4-byte text parts, 4 spare
// bytes. The null value of every null key here is the blank.
constexpr uint8_t kBlank = ' ';

Bytes Part(const std::string &s) {
  Bytes b(4, kBlank);
  for (std::size_t i = 0; i < s.size() && i < 4; ++i) b[i] = static_cast<uint8_t>(s[i]);
  return b;
}

Bytes Rec(uint32_t id, const std::string &a, const std::string &b, const std::string &spare = "") {
  return Cat(Cat(LE(id, 4), Part(a)), Cat(Part(b), Part(spare)));
}

SegmentSpec IdSeg() { return {1, 4, 0, BTYPE_UNSIGNED}; }
SegmentSpec TextSeg(uint16_t position, uint16_t flags) { return {position, 4, flags, BTYPE_STRING, -1, kBlank}; }

// The ids along key `key`, from its first (or last) record.
std::vector<uint32_t> Walk(Btr &f, int8_t key, bool forward) {
  std::vector<uint32_t> ids;
  for (int16_t st = f.Op(forward ? BOP_GET_FIRST : BOP_GET_LAST, key); st == 0;
       st = f.Op(forward ? BOP_GET_NEXT : BOP_GET_PREVIOUS, key))
    ids.push_back(IdOf(f.record));
  return ids;
}

std::size_t Steps(Btr &f) {
  std::size_t n = 0;
  for (int16_t st = f.Op(BOP_STEP_FIRST); st == 0; st = f.Op(BOP_STEP_NEXT)) ++n;
  return n;
}

int16_t GetDirect(Btr &f, uint32_t pos, int8_t key) {
  f.record = LE(pos, 4);
  f.record.resize(kSmallRec, 0);
  return f.Op(BOP_GET_DIRECT, key);
}

TEST(NullKeys, WhatCreateTakes) {
  TempDir dir;
  struct Case {
    const char *name;
    uint16_t first, second;  // the flags of the key's two segments
    int16_t status;
  };
  const Case cases[] = {
      {"null when every segment is", BKEY_NULL, BKEY_NULL, 0},
      {"null when any segment is", BKEY_MANUAL_NULL, BKEY_MANUAL_NULL, 0},
      {"with duplicates, descending", BKEY_NULL | BKEY_DUPLICATES, BKEY_NULL | BKEY_DUPLICATES | BKEY_DESCENDING, 0},
      {"both kinds", BKEY_NULL | BKEY_MANUAL_NULL, BKEY_NULL | BKEY_MANUAL_NULL, BSTATUS_INCONSISTENT_FLAGS},
      {"on one segment only", BKEY_NULL, 0, BSTATUS_INCONSISTENT_FLAGS},
      {"each segment its own kind", BKEY_NULL, BKEY_MANUAL_NULL, BSTATUS_INCONSISTENT_FLAGS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("create.btr");
    const Bytes spec = BuildSpec(kSmallRec, {{IdSeg()}, {TextSeg(5, c.first), TextSeg(9, c.second)}});
    ASSERT_EQ(CreateFile(path, spec), c.status);
    if (c.status != 0) continue;
    Btr f(kSmallRec);
    ASSERT_EQ(f.Open(path), 0);
    const Bytes stat = f.Stat();
    ASSERT_GE(stat.size(), SegmentAt(3));
    for (std::size_t seg = 1; seg < 3; ++seg) {
      EXPECT_EQ(SpecLoad16(stat.data(), SegmentAt(seg) + BSEG_FLAGS), SpecLoad16(spec.data(), SegmentAt(seg) + BSEG_FLAGS));
      EXPECT_EQ(stat[SegmentAt(seg) + BSEG_NULL_VALUE], kBlank);
    }
  }
}

// Each kind of null key, as key 0 and as a later key, over the same records.
TEST(NullKeys, RecordsLeftOutOfTheKey) {
  TempDir dir;
  // id: the parts; both blank, one blank, neither (a partly blank part is a value).
  const std::vector<Bytes> records = {Rec(1, "", ""),         Rec(2, "", "bbbb"),     Rec(3, "aaaa", ""),
                                      Rec(4, "cccc", "dddd"), Rec(5, "", ""),         Rec(6, "aaaa", "bbbb"),
                                      Rec(7, "ab", "x")};
  struct Case {
    const char *name;
    uint16_t flag;
    int8_t key;  // the null key's number; the id is the other one
    std::vector<uint32_t> along;  // the key's records, in its order
  };
  const Case cases[] = {
      {"every segment null, key 1", BKEY_NULL, 1, {2, 3, 6, 7, 4}},
      {"any segment null, key 1", BKEY_MANUAL_NULL, 1, {6, 7, 4}},
      {"every segment null, key 0", BKEY_NULL, 0, {2, 3, 6, 7, 4}},
      {"any segment null, key 0", BKEY_MANUAL_NULL, 0, {6, 7, 4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("nulls.btr");
    const std::vector<SegmentSpec> nullKey = {TextSeg(5, c.flag | BKEY_MODIFIABLE), TextSeg(9, c.flag | BKEY_MODIFIABLE)};
    const int8_t id = c.key == 0 ? 1 : 0;
    ASSERT_EQ(CreateFile(path, c.key == 0 ? BuildSpec(kSmallRec, {nullKey, {IdSeg()}})
                                          : BuildSpec(kSmallRec, {{IdSeg()}, nullKey})),
              0);
    Btr f(kSmallRec);
    ASSERT_EQ(f.Open(path), 0);
    // A unique key holds any number of records left out.
    for (const Bytes &r : records) ASSERT_EQ(f.Insert(r, id), 0) << IdOf(r);

    EXPECT_EQ(Walk(f, c.key, true), c.along);
    std::vector<uint32_t> back(c.along.rbegin(), c.along.rend());
    EXPECT_EQ(Walk(f, c.key, false), back);
    EXPECT_EQ(Steps(f), records.size());
    EXPECT_EQ(Walk(f, id, true).size(), records.size());
    const Bytes stat = f.Stat();
    EXPECT_EQ(SpecRecordCount(stat.data()), records.size());
    EXPECT_EQ(SpecDistinct(stat.data(), c.key == 0 ? 0 : 1), c.along.size());

    // Reads by value never find what the key leaves out.
    EXPECT_EQ(f.Seek(BOP_GET_EQUAL, Cat(Part(""), Part("")), c.key), BSTATUS_KEY_NOT_FOUND);
    EXPECT_EQ(f.Seek(BOP_GET_EQUAL, Cat(Part(""), Part("bbbb")), c.key),
              c.flag == BKEY_NULL ? int16_t{0} : int16_t{BSTATUS_KEY_NOT_FOUND});
    ASSERT_EQ(f.Seek(BOP_GET_GE, Cat(Part(""), Part("")), c.key), 0);
    EXPECT_EQ(IdOf(f.record), c.along.front());
    EXPECT_EQ(f.Seek(BOP_GET_LESS, Cat(Part("aaaa"), Part("bbbb")), c.key),
              c.flag == BKEY_NULL ? int16_t{0} : int16_t{BSTATUS_END_OF_FILE});
    ASSERT_EQ(f.Seek(BOP_GET_LE, Cat(Part("zzzz"), Part("")), c.key), 0);
    EXPECT_EQ(IdOf(f.record), c.along.back());

    // The percentages count the key's records only.
    Bytes fraction = LE(10000, 2);
    fraction.resize(kSmallRec, 0);
    ASSERT_EQ(Call(f, BOP_GET_BY_PERCENTAGE, &fraction, c.key), 0);
    EXPECT_EQ(IdOf(fraction), c.along.back());
    Bytes found(2, 0);
    ASSERT_EQ(f.Op(BOP_GET_FIRST, c.key), 0);
    ASSERT_EQ(Call(f, BOP_FIND_PERCENTAGE, &found, c.key), 0);
    EXPECT_EQ(SpecLoad16(found.data(), 0), 0);

    // Get Direct reads a record left out, which has no place on the key:
    // Get Next and Previous there have no position to go on from.
    ASSERT_EQ(f.Seek(BOP_GET_EQUAL, LE(1, 4), id), 0);
    const uint32_t left = f.Position();
    ASSERT_EQ(GetDirect(f, left, c.key), 0);
    EXPECT_EQ(IdOf(f.record), 1u);
    EXPECT_EQ(f.Op(BOP_GET_NEXT, c.key), BSTATUS_INVALID_POSITION);
    EXPECT_EQ(f.Op(BOP_GET_PREVIOUS, c.key), BSTATUS_INVALID_POSITION);
    ASSERT_EQ(GetDirect(f, left, c.key), 0);
    Bytes where(2, 0);
    EXPECT_EQ(Call(f, BOP_FIND_PERCENTAGE, &where, c.key), BSTATUS_INVALID_POSITION);
    // So does an insert on that key of a record it leaves out.
    ASSERT_EQ(f.Insert(Rec(8, "", ""), c.key), 0);
    EXPECT_EQ(f.Op(BOP_GET_NEXT, c.key), BSTATUS_INVALID_POSITION);
    ASSERT_EQ(f.Close(), 0);

    if (!OnServer()) {
      std::vector<std::string> problems;
      EXPECT_EQ(recmgr::CheckFile(path, &problems), 0) << (problems.empty() ? "" : problems[0]);
    }
  }
}

TEST(NullKeys, UpdateMovesRecordsInAndOut) {
  TempDir dir;
  const std::string path = dir.File("moves.btr");
  // Key 1: the first part, with duplicates, modifiable; key 2: the second
  // part, not modifiable. Both leave out blank values.
  ASSERT_EQ(CreateFile(path, BuildSpec(kSmallRec, {{IdSeg()},
                                                   {TextSeg(5, BKEY_NULL | BKEY_DUPLICATES | BKEY_MODIFIABLE)},
                                                   {TextSeg(9, BKEY_NULL | BKEY_DUPLICATES)}})),
            0);
  Btr f(kSmallRec);
  ASSERT_EQ(f.Open(path), 0);
  for (const Bytes &r : {Rec(1, "b", ""), Rec(2, "", ""), Rec(3, "d", ""), Rec(4, "", "")}) ASSERT_EQ(f.Insert(r), 0);
  ASSERT_EQ(Walk(f, 1, true), (std::vector<uint32_t>{1, 3}));

  // In: a null record given a value joins the key at its place.
  ASSERT_EQ(f.Seek(BOP_GET_EQUAL, LE(2, 4)), 0);
  ASSERT_EQ(f.Update(Rec(2, "c", "")), 0);
  EXPECT_EQ(Walk(f, 1, true), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(SpecDistinct(f.Stat().data(), 1), 3u);

  // Out: made null along its own key path, it leaves the key, and the block
  // goes on from where it stood.
  ASSERT_EQ(f.Seek(BOP_GET_EQUAL, Part("b"), 1), 0);
  ASSERT_EQ(f.Update(Rec(1, "", ""), 1), 0);
  EXPECT_EQ(f.Op(BOP_GET_NEXT, 1), 0);
  EXPECT_EQ(IdOf(f.record), 2u);
  EXPECT_EQ(f.Op(BOP_GET_PREVIOUS, 1), BSTATUS_END_OF_FILE);
  EXPECT_EQ(Walk(f, 1, false), (std::vector<uint32_t>{3, 2}));
  EXPECT_EQ(SpecDistinct(f.Stat().data(), 1), 2u);

  // Into or out of a key that is not modifiable is a change of its value.
  ASSERT_EQ(f.Seek(BOP_GET_EQUAL, LE(4, 4)), 0);
  EXPECT_EQ(f.Update(Rec(4, "", "x")), BSTATUS_MODIFIABLE);
  ASSERT_EQ(f.Update(Rec(4, "e", "", "z")), 0) << "the key left out either way is no change";
  EXPECT_EQ(Walk(f, 2, true), std::vector<uint32_t>{});
  EXPECT_EQ(Walk(f, 1, true), (std::vector<uint32_t>{2, 3, 4}));
}

TEST(NullKeys, CreateIndexLeavesNullRecordsOut) {
  TempDir dir;
  const std::string path = dir.File("index.btr");
  ASSERT_EQ(CreateFile(path, BuildSpec(kSmallRec, {{IdSeg()}})), 0);
  Btr f(kSmallRec);
  ASSERT_EQ(f.Open(path), 0);
  for (const Bytes &r : {Rec(1, "", ""), Rec(2, "b", ""), Rec(3, "", ""), Rec(4, "a", ""), Rec(5, "", "")})
    ASSERT_EQ(f.Insert(r), 0);
  auto addIndex = [&](uint16_t flags) {
    Bytes segs = BuildSpec(kSmallRec, {{TextSeg(5, flags)}});
    segs.erase(segs.begin(), segs.begin() + BSPEC_FILE_SIZE);
    uint32_t len = static_cast<uint32_t>(segs.size());
    return BTRCALL(BOP_CREATE_INDEX, f.block, segs.data(), &len, nullptr, 0, 0);
  };
  // Unique: the three blank records are no duplicates of each other.
  EXPECT_EQ(addIndex(0), BSTATUS_DUPLICATE_KEY) << "without the flag the blanks are one value";
  ASSERT_EQ(addIndex(BKEY_NULL | BKEY_MODIFIABLE), 0);
  EXPECT_EQ(Walk(f, 1, true), (std::vector<uint32_t>{4, 2}));
  EXPECT_EQ(SpecDistinct(f.Stat().data(), 1), 2u);
  EXPECT_EQ(f.Insert(Rec(6, "", "")), 0);
  EXPECT_EQ(f.Insert(Rec(7, "a", "")), BSTATUS_DUPLICATE_KEY);
  EXPECT_EQ(Walk(f, 1, false), (std::vector<uint32_t>{2, 4}));
  ASSERT_EQ(f.Close(), 0);
  if (!OnServer()) {
    std::vector<std::string> problems;
    EXPECT_EQ(recmgr::CheckFile(path, &problems), 0) << (problems.empty() ? "" : problems[0]);
  }
}

}  // namespace
}  // namespace korvo::test
