// Setting and clearing an encrypting owner, killed with SIGKILL at random
// instants: the file is then the old one or the new one, whole: plain with
// every record, or encrypted (opening only with the name) with every
// record, never anything between, and the next Set or Clear Owner works.
#include <gtest/gtest.h>
#include <korvo/btrcall.h>
#include <korvo/recmgr_tools.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "child.h"
#include "support.h"
#include "values.h"

namespace korvo::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 20000;
const std::string kName = "k1ll";

std::vector<uint8_t> Spec() {
  return BuildSpec(32, {{{1, 8, 0, BTYPE_UNSIGNED}}, {{9, 12, BKEY_DUPLICATES, BTYPE_STRING}}});
}

Bytes Rec(uint32_t i) {
  Bytes r(32, 0);
  const Bytes id = LE(i, 8), name = Chars("name" + std::to_string(i % 977), 12);
  std::copy(id.begin(), id.end(), r.begin());
  std::copy(name.begin(), name.end(), r.begin() + 8);
  return r;
}

// The records, read along both keys; empty when the file would not open.
int Count(Btr &b) {
  int n = 0;
  int16_t st = b.Op(BOP_GET_FIRST, 0);
  for (; st == 0; st = b.Op(BOP_GET_NEXT, 0)) ++n;
  if (st != BSTATUS_END_OF_FILE) return -st;
  int m = 0;
  for (st = b.Op(BOP_GET_FIRST, 1); st == 0; st = b.Op(BOP_GET_NEXT, 1)) ++m;
  return st == BSTATUS_END_OF_FILE && m == n ? n : -1;
}

// True when the file is encrypted; fails the test unless it is whole.
bool WholeFile(const std::string &path, const std::string &what) {
  Btr b(32);
  const int16_t plain = b.Open(path);
  std::vector<std::string> problems;
  if (plain == 0) {
    EXPECT_EQ(Count(b), kRecords) << what << ": plain";
    b.Close();
    EXPECT_EQ(recmgr::CheckFile(path, &problems), 0) << what << ": " << (problems.empty() ? "" : problems[0]);
    return false;
  }
  EXPECT_EQ(plain, BSTATUS_INVALID_OWNER) << what;
  EXPECT_EQ(b.OpenNamed(path, kName), 0) << what;
  int mode = -1;
  recmgr::GetOwnerMode(b.block, &mode);
  EXPECT_EQ(mode, BOWNER_ENCRYPTED) << what;
  EXPECT_EQ(Count(b), kRecords) << what << ": encrypted";
  b.Close();
  EXPECT_EQ(recmgr::CheckFile(path, kName, &problems), 0) << what << ": " << (problems.empty() ? "" : problems[0]);
  return true;
}

class OwnerKill : public ::testing::TestWithParam<bool> {};

TEST_P(OwnerKill, TheFileIsTheOldOneOrTheNewOneWhole) {
  setenv("KORVO_RECMGR_OWNER_COST", "min", 1);
  const bool set = GetParam();
  TempDir dir;
  const std::string path = dir.File("owned.btr"), before = dir.File("before.btr");
  ASSERT_EQ(CreateFile(before, Spec()), 0);
  {
    Btr b(32);
    ASSERT_EQ(b.Open(before), 0);
    std::vector<uint8_t> all;
    for (uint32_t i = 1; i <= kRecords; ++i) {
      const Bytes r = Rec(i);
      all.insert(all.end(), r.begin(), r.end());
    }
    std::size_t failed = 0;
    ASSERT_EQ(recmgr::BulkInsert(b.block, all.data(), kRecords, &failed), 0);
    if (!set) {
      std::string n = kName;
      uint32_t len = static_cast<uint32_t>(n.size());
      std::string k = kName;
      ASSERT_EQ(BTRCALL(BOP_SET_OWNER, b.block, n.data(), &len, k.data(), 4, BOWNER_ENCRYPTED), 0);
    }
  }
  std::mt19937 rng(static_cast<uint32_t>(std::random_device{}()));
  const auto seed = static_cast<uint32_t>(rng());
  SCOPED_TRACE("seed " + std::to_string(seed));
  rng.seed(seed);
  auto fresh = [&] {
    for (const char *side : {"", "-wal", "-shm"}) fs::remove(path + side);
    fs::copy_file(before, path);
  };
  // How long the whole rewrite takes here, so that the kills spread over
  // all of it and a little past.
  fresh();
  long spanMs = 0;
  {
    Child writer(KORVO_OWNER_WRITER, {path, set ? "set" : "clear", kName});
    ASSERT_TRUE(writer.WaitForLine("R", std::chrono::seconds(20)));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(writer.WaitForLine("A", std::chrono::seconds(60)));
    spanMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    ASSERT_EQ(writer.Wait(), 0);
  }
  int done = 0, oldFile = 0, newFile = 0;
  for (int round = 0; round < 24; ++round) {
    fresh();
    Child writer(KORVO_OWNER_WRITER, {path, set ? "set" : "clear", kName});
    ASSERT_TRUE(writer.WaitForLine("R", std::chrono::seconds(20)));
    writer.ReadFor(std::chrono::milliseconds(rng() % (spanMs + spanMs / 5 + 1)));
    writer.Kill();
    bool acked = false;
    for (const std::string &line : writer.lines()) {
      ASSERT_NE(line.substr(0, 1), "E") << line;
      acked = acked || line == "A";
    }
    const std::string what = "round " + std::to_string(round);
    const bool encrypted = WholeFile(path, what);
    if (acked) {
      EXPECT_EQ(encrypted, set) << what << ": acknowledged, so the new file";
    }
    (encrypted == set ? newFile : oldFile) += 1;
    done += acked;
    // Either way the owner can be set or cleared again.
    Btr b(32);
    ASSERT_EQ(encrypted ? b.OpenNamed(path, kName) : b.Open(path), 0) << what;
    std::string n = kName, k = kName;
    uint32_t len = static_cast<uint32_t>(n.size());
    EXPECT_EQ(BTRCALL(encrypted ? BOP_CLEAR_OWNER : BOP_SET_OWNER, b.block, n.data(), &len, k.data(), 4,
                      BOWNER_ENCRYPTED),
              0)
        << what;
  }
  std::printf("rewrite %ld ms; kills: old file %d, new file %d, acknowledged %d\n", spanMs, oldFile, newFile, done);
}

// Another process with the file open keeps Set Owner away: 85, the file as
// it was; once it is gone the owner is set.
TEST(OwnerHeld, AnotherProcessWithTheFileOpenGivesFileInUse) {
  setenv("KORVO_RECMGR_OWNER_COST", "min", 1);
  TempDir dir;
  const std::string path = dir.File("held.btr");
  ASSERT_EQ(CreateFile(path, Spec()), 0);
  Btr b(32);
  ASSERT_EQ(b.Open(path), 0);
  ASSERT_EQ(b.Insert(Rec(1)), 0);
  auto setOwner = [&] {
    std::string n = kName, k = kName;
    uint32_t len = static_cast<uint32_t>(n.size());
    return BTRCALL(BOP_SET_OWNER, b.block, n.data(), &len, k.data(), 4, BOWNER_ENCRYPTED);
  };
  {
    Child holder(KORVO_OWNER_WRITER, {path, "hold", kName});
    ASSERT_TRUE(holder.WaitForLine("R", std::chrono::seconds(20)));
    EXPECT_EQ(setOwner(), BSTATUS_FILE_IN_USE);
    EXPECT_EQ(b.Insert(Rec(2)), 0) << "the block goes on as it was";
    holder.Kill();
  }
  EXPECT_EQ(setOwner(), 0);
  EXPECT_EQ(b.Op(BOP_GET_FIRST, 0), 0);
  b.Close();
  EXPECT_EQ(b.Open(path), BSTATUS_INVALID_OWNER);
}

INSTANTIATE_TEST_SUITE_P(SetAndClear, OwnerKill, ::testing::Values(true, false));

}  // namespace
}  // namespace korvo::test
