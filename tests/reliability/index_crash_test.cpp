// Kills a process while it builds a key over a file of many records
// (Create Index): after every kill the file is as it was, or has the whole
// key, and is sound.
#include <gtest/gtest.h>
#include <korvo/btrcall.h>
#include <korvo/recmgr_tools.h>

#include <chrono>
#include <random>

#include "child.h"
#include "support.h"

namespace korvo::test {
namespace {

constexpr std::size_t kRecords = 200000;

struct Shape {
  uint16_t keys = 0;
  uint32_t records = 0;
  uint32_t distinctOnKey1 = 0;
};

Shape Stat(const std::string &path) {
  Btr f(16);
  EXPECT_EQ(f.Open(path), 0);
  uint8_t out[256] = {};
  uint32_t len = sizeof out;
  EXPECT_EQ(BTRCALL(BOP_STAT, f.block, out, &len, f.key, sizeof f.key, 0), 0);
  auto le32 = [&](std::size_t at) { return uint32_t{out[at]} | out[at + 1] << 8 | out[at + 2] << 16 | uint32_t{out[at + 3]} << 24; };
  Shape s;
  s.keys = static_cast<uint16_t>(out[BSPEC_KEY_COUNT] | out[BSPEC_KEY_COUNT + 1] << 8);
  s.records = le32(BSPEC_RECORD_COUNT);
  if (s.keys > 1) s.distinctOnKey1 = le32(BSPEC_FILE_SIZE + BSPEC_SEGMENT_SIZE + BSEG_DISTINCT);
  return s;
}

TEST(CreateIndexKilled, LeavesTheFileAsItWasOrWithTheWholeKey) {
  TempDir dir;
  const std::string path = dir.File("big.btr");
  {
    Child make(KORVO_INDEX_BUILDER, {path, "make", std::to_string(kRecords)});
    ASSERT_EQ(make.Wait(), 0);
  }
  std::mt19937 rng(static_cast<uint32_t>(std::random_device{}()));
  const auto seed = static_cast<uint32_t>(rng());
  SCOPED_TRACE("seed " + std::to_string(seed));
  rng.seed(seed);

  // One whole build first: how long one takes is where the kills fall.
  const auto start = std::chrono::steady_clock::now();
  {
    Child build(KORVO_INDEX_BUILDER, {path, "build"});
    ASSERT_EQ(build.Wait(), 0);
  }
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  int before = 0, after = 0;
  for (int round = 0; round < 8; ++round) {
    Shape s = Stat(path);
    if (s.keys == 2) {
      Btr f(16);
      ASSERT_EQ(f.Open(path), 0);
      ASSERT_EQ(BTRCALL(BOP_DROP_INDEX, f.block, nullptr, nullptr, nullptr, 0, 1), 0);
    }
    Child build(KORVO_INDEX_BUILDER, {path, "build"});
    ASSERT_TRUE(build.WaitForLine("S", std::chrono::seconds(20)));
    // Up to half as long again: some kills fall after the commit.
    build.ReadFor(std::chrono::milliseconds(rng() % (whole.count() * 3 / 2 + 1)));
    build.Kill();

    std::vector<std::string> problems;
    ASSERT_EQ(recmgr::CheckFile(path, &problems), 0) << "after kill " << round << ": " << problems.front();
    s = Stat(path);
    ASSERT_EQ(s.records, kRecords);
    if (s.keys == 1) {
      ++before;
    } else {
      ASSERT_EQ(s.keys, 2);
      ASSERT_EQ(s.distinctOnKey1, kRecords) << "the key is whole";
      ++after;
    }
  }
  std::printf("kills: %d left the file as it was, %d after the key was whole (a build takes %lld ms)\n", before,
              after, static_cast<long long>(whole.count()));
}

}  // namespace
}  // namespace korvo::test
