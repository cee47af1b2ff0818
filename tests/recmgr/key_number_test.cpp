// Keys that Create gives numbers of their own (BKEY_MANUAL_NUMBER): gaps
// between them, what Stat tells, and a file made again from Stat's answer.
#include <gtest/gtest.h>
#include <korvo/recmgr_tools.h>

#include "company_fixture.h"

namespace korvo::test {
namespace {

// The company keys (code, name, fixed code) under the numbers given.
Bytes NumberedSpec(int code, int name, int fixed) {
  return BuildSpec(kRecLen, {{{1, 6, BKEY_MODIFIABLE, BTYPE_LSTRING, code}},
                             {{7, 10, BKEY_DUPLICATES | BKEY_MODIFIABLE | BKEY_CASE_INSENSITIVE, BTYPE_LSTRING, name}},
                             {{17, 4, 0, BTYPE_ZSTRING, fixed}}});
}

// Each key's number and whether Stat marks it as given, as Stat lists them.
std::vector<std::pair<int, bool>> Numbers(const Bytes &stat) {
  std::vector<std::pair<int, bool>> out;
  const std::size_t keys = SpecLoad16(stat.data(), BSPEC_KEY_COUNT);
  for (std::size_t at = BSPEC_FILE_SIZE; out.size() < keys; at += BSPEC_SEGMENT_SIZE) {
    const uint16_t flags = SpecLoad16(stat.data(), at + BSEG_FLAGS);
    if (flags & BKEY_SEGMENTED) continue;
    out.emplace_back(stat[at + BSEG_MANUAL_KEY], (flags & BKEY_MANUAL_NUMBER) != 0);
  }
  return out;
}

std::vector<int> TagsAlong(Btr &f, int8_t key) {
  std::vector<int> tags;
  for (int16_t st = f.Op(BOP_GET_FIRST, key); st == 0; st = f.Op(BOP_GET_NEXT, key)) tags.push_back(f.record.back());
  return tags;
}

TEST(KeyNumbers, CreateGivesKeysTheirNumbersWithGapsAndStatTellsThem) {
  TempDir dir;
  const std::string path = dir.File("numbered.btr");
  ASSERT_EQ(CreateFile(path, NumberedSpec(1, 3, 4)), 0);
  {
    Btr f(kRecLen);
    ASSERT_EQ(f.Open(path), 0);
    EXPECT_EQ(f.Insert(Rec("C9", "x", "F9", 9), 0), BSTATUS_INVALID_KEY) << "there is no key 0";
    ASSERT_EQ(f.Insert(Rec("C2", "smith", "F1", 1), 1), 0);
    ASSERT_EQ(f.Insert(Rec("C1", "Jones", "F3", 2), 3), 0);
    ASSERT_EQ(f.Insert(Rec("C3", "adams", "F2", 3), 4), 0);
    EXPECT_EQ(f.Insert(Rec("C1", "again", "F4", 4), 1), BSTATUS_DUPLICATE_KEY) << "key 1 is the unique code";
    EXPECT_EQ(Numbers(f.Stat()), (std::vector<std::pair<int, bool>>{{1, true}, {3, true}, {4, true}}));
  }
  Btr f(kRecLen);
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(TagsAlong(f, 1), (std::vector<int>{2, 1, 3})) << "by code";
  EXPECT_EQ(TagsAlong(f, 3), (std::vector<int>{3, 2, 1})) << "by name";
  EXPECT_EQ(TagsAlong(f, 4), (std::vector<int>{1, 3, 2})) << "by the fixed code";
  for (const int8_t gone : {int8_t{0}, int8_t{2}, int8_t{5}}) EXPECT_EQ(f.Op(BOP_GET_FIRST, gone), BSTATUS_INVALID_KEY) << "key " << +gone;
  std::vector<std::string> problems;
  EXPECT_EQ(recmgr::CheckFile(path, &problems), 0) << (problems.empty() ? "" : problems.front());

  // Stat's answer given to Create makes the same keys at the same numbers.
  const Bytes stat = f.Stat();
  const std::string again = dir.File("again.btr");
  ASSERT_EQ(CreateFile(again, stat), 0);
  Btr g(kRecLen);
  ASSERT_EQ(g.Open(again), 0);
  EXPECT_EQ(Numbers(g.Stat()), Numbers(stat));
  ASSERT_EQ(g.Insert(Rec("C2", "smith", "F1", 1), 4), 0);
  EXPECT_EQ(g.Op(BOP_GET_FIRST, 3), 0);
  EXPECT_EQ(g.Op(BOP_GET_FIRST, 0), BSTATUS_INVALID_KEY);
}

TEST(KeyNumbers, NumbersInTheirOrderNeedNoMark) {
  TempDir dir;
  const std::string path = dir.File("plain.btr");
  ASSERT_EQ(CreateFile(path, NumberedSpec(0, 1, 2)), 0);
  Btr f(kRecLen);
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(Numbers(f.Stat()), (std::vector<std::pair<int, bool>>{{0, false}, {1, false}, {2, false}}));
  // A key without a number of its own follows the one before it.
  ASSERT_EQ(f.Close(), 0);
  ASSERT_EQ(CreateFile(path, NumberedSpec(2, -1, 7)), 0);
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(Numbers(f.Stat()), (std::vector<std::pair<int, bool>>{{2, true}, {3, true}, {7, true}}));
}

struct BadNumbers {
  const char *name;
  Bytes spec;
};

TEST(KeyNumbers, NumbersThatCannotBeAreRefused) {
  const BadNumbers cases[] = {
      {"descending", NumberedSpec(3, 1, 4)},
      {"twice", NumberedSpec(1, 1, 4)},
      {"after an unnumbered key that took it", NumberedSpec(-1, 0, 4)},
      {"past the most keys", NumberedSpec(1, 2, KORVO_MAX_KEYS)},
  };
  for (const BadNumbers &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    EXPECT_EQ(CreateFile(dir.File("bad.btr"), c.spec), BSTATUS_INVALID_KEY);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no file, no leftovers";
  }
  // Every segment of a key says the same.
  TempDir dir;
  const SegmentSpec first{1, 2, 0, BTYPE_STRING, 2}, other{3, 2, 0, BTYPE_STRING, 3}, none{3, 2, 0, BTYPE_STRING};
  EXPECT_EQ(CreateFile(dir.File("bad.btr"), BuildSpec(kRecLen, {{first, other}})), BSTATUS_INCONSISTENT_FLAGS);
  EXPECT_EQ(CreateFile(dir.File("bad.btr"), BuildSpec(kRecLen, {{first, none}})), BSTATUS_INCONSISTENT_FLAGS);
  // A key added later takes the next free number.
  ASSERT_EQ(CreateFile(dir.File("c.btr"), NumberedSpec(0, 1, 2)), 0);
  Btr f(kRecLen);
  ASSERT_EQ(f.Open(dir.File("c.btr")), 0);
  Bytes segs = BuildSpec(kRecLen, {{{32, 1, 0, BTYPE_UNSIGNED, 9}}});
  segs.erase(segs.begin(), segs.begin() + BSPEC_FILE_SIZE);
  uint32_t len = static_cast<uint32_t>(segs.size());
  EXPECT_EQ(BTRCALL(BOP_CREATE_INDEX, f.block, segs.data(), &len, nullptr, 0, 0), BSTATUS_INCONSISTENT_FLAGS);
}

}  // namespace
}  // namespace korvo::test
