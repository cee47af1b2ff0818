// CreateWithRecords: a new file with its records in one step, or nothing
// at all (the old file kept) whatever goes wrong, a killed process
// included.
#include <gtest/gtest.h>
#include <korvo/recmgr_tools.h>

#include <filesystem>

#include "company_fixture.h"
#include "peer_run.h"

namespace korvo::test {
namespace {

// Feeds `records` in order; a status other than 0 at index `failAt`
// stands for a source that cannot be read there.
struct Feed {
  std::vector<Bytes> records;
  std::size_t failAt = SIZE_MAX;
  int16_t failWith = 0;
  std::size_t next = 0;
  int16_t operator()(const uint8_t **record, uint32_t *length) {
    if (next == failAt) return failWith;
    *record = nullptr;
    if (next == records.size()) return BSTATUS_SUCCESS;
    *record = records[next].data();
    *length = static_cast<uint32_t>(records[next].size());
    ++next;
    return BSTATUS_SUCCESS;
  }
};

std::vector<Bytes> Companies(int n) {
  std::vector<Bytes> out;
  for (int i = 0; i < n; ++i)
    out.push_back(Rec("K" + std::to_string(i), i % 2 ? "odd" : "even", std::to_string(1000 + i), static_cast<uint8_t>(i)));
  return out;
}

// Every record by position, each of its own length.
std::vector<Bytes> Records(const std::string &path) {
  Btr f(KORVO_MAX_RECORD_LENGTH);
  std::vector<Bytes> out;
  if (f.Open(path) != 0) return out;
  for (int16_t st = f.Op(BOP_STEP_FIRST); st == 0; st = f.Op(BOP_STEP_NEXT))
    out.emplace_back(f.record.begin(), f.record.begin() + f.length);
  return out;
}

int16_t Make(const std::string &path, const std::vector<uint8_t> &spec, bool replace, Feed &feed,
             std::size_t *failed = nullptr, int *key = nullptr) {
  return recmgr::CreateWithRecords(path, spec.data(), spec.size(), replace, {{"note", "kept"}}, std::ref(feed),
                                   failed, key);
}

TEST(FilledCreate, StoresEveryRecordInOrderWithTheToolData) {
  TempDir dir;
  const std::string path = dir.File("new.btr");
  Feed feed{Companies(5)};
  std::size_t failed = 99;
  ASSERT_EQ(Make(path, CompanyLikeSpec(), false, feed, &failed), 0);
  EXPECT_EQ(Records(path), Companies(5));
  Btr f(kRecLen);
  ASSERT_EQ(f.Open(path), 0);
  std::string note;
  EXPECT_EQ(recmgr::GetToolData(f.block, "note", &note), 0);
  EXPECT_EQ(note, "kept");
  // Key 1's duplicates stand in the order they were fed.
  std::vector<int> tags;
  for (int16_t st = f.Op(BOP_GET_FIRST, 1); st == 0; st = f.Op(BOP_GET_NEXT, 1)) tags.push_back(f.record.back());
  EXPECT_EQ(tags, (std::vector<int>{0, 2, 4, 1, 3})) << "even ones, then odd ones";
  // An empty feed makes an empty file.
  Feed none;
  EXPECT_EQ(Make(dir.File("empty.btr"), CompanyLikeSpec(), false, none), 0);
  EXPECT_TRUE(Records(dir.File("empty.btr")).empty());
}

TEST(FilledCreate, VariableLengthRecordsKeepTheirLengths) {
  TempDir dir;
  const std::string path = dir.File("var.btr");
  const std::vector<uint8_t> spec =
      BuildSpec(kRecLen, {{{1, 6, BKEY_MODIFIABLE, BTYPE_LSTRING}}}, 512, BFILE_VARIABLE_LENGTH);
  Feed feed{Companies(3)};
  feed.records[0].resize(KORVO_MAX_RECORD_LENGTH, 0x5A);
  feed.records[2].resize(kRecLen + 7, 0xA5);
  ASSERT_EQ(Make(path, spec, false, feed), 0);
  EXPECT_EQ(Records(path), feed.records);
}

// How a creation fails midway: the record at index `at` is refused or the
// feed gives up there.
struct Midway {
  const char *name;
  int16_t status;
  int failedKey;
  bool replace;
  std::function<void(Feed &)> spoil;
  friend void PrintTo(const Midway &m, std::ostream *os) { *os << m.name; }
};

class FilledCreateFails : public ::testing::TestWithParam<Midway> {};

TEST_P(FilledCreateFails, LeavesNothingOrTheOldFile) {
  const Midway &m = GetParam();
  TempDir dir;
  const std::string path = dir.File("dst.btr");
  std::vector<Bytes> old = {Rec("OLD", "old", "OLD", 77)};
  if (m.replace) {
    Feed first{old};
    ASSERT_EQ(Make(path, CompanyLikeSpec(), false, first), 0);
  }
  Feed feed{Companies(40)};
  m.spoil(feed);
  std::size_t failed = 0;
  int key = -7;
  EXPECT_EQ(Make(path, CompanyLikeSpec(), m.replace, feed, &failed, &key), m.status);
  EXPECT_EQ(failed, 30u);
  // A server's transaction refuses every statement after the failed one:
  // it cannot be asked which key clashed.
  if (!OnServer()) {
    EXPECT_EQ(key, m.failedKey);
  }
  Btr f(kRecLen);
  if (m.replace) {
    EXPECT_EQ(Records(path), old);
  } else {
    EXPECT_EQ(f.Open(path), BSTATUS_FILE_NOT_FOUND);
  }
  if (!OnServer()) {
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().rfind(".korvo-new", 0), std::string::npos) << "left " << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FilledCreateFails,
    ::testing::Values(
        Midway{"duplicate_code", BSTATUS_DUPLICATE_KEY, 0, false, [](Feed &f) { f.records[30] = f.records[3]; }},
        Midway{"duplicate_fixed_key_replacing", BSTATUS_DUPLICATE_KEY, 2, true,
               [](Feed &f) { f.records[30] = Rec("NEW", "x", "1005", 1); }},
        Midway{"short_record", BSTATUS_DATA_BUFFER, -1, false, [](Feed &f) { f.records[30].pop_back(); }},
        Midway{"source_fails_replacing", BSTATUS_IO_ERROR, -1, true,
               [](Feed &f) {
                 f.failAt = 30;
                 f.failWith = BSTATUS_IO_ERROR;
               }}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(FilledCreate, RefusedInsideATransactionAndOnAnExistingFile) {
  TempDir dir;
  const std::string path = dir.File("dst.btr");
  Feed feed{Companies(2)};
  ASSERT_EQ(Make(path, CompanyLikeSpec(), false, feed), 0);
  Feed again{Companies(3)};
  EXPECT_EQ(Make(path, CompanyLikeSpec(), false, again), BSTATUS_FILE_EXISTS);
  EXPECT_EQ(again.next, 0u) << "nothing read for a file that cannot be made";
  ASSERT_EQ(BTRCALL(BOP_BEGIN_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(Make(dir.File("other.btr"), CompanyLikeSpec(), false, again), BSTATUS_TRANSACTION_OPERATION);
  ASSERT_EQ(BTRCALL(BOP_ABORT_TRANSACTION, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  // The file open: replacing it is refused before a record is read.
  Btr f(kRecLen);
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(Make(path, CompanyLikeSpec(), true, again), BSTATUS_FILE_IN_USE);
  EXPECT_EQ(again.next, 0u);
  f.Close();
  EXPECT_EQ(Records(path), Companies(2));
}

// A process killed while it feeds: the old file whole, or no file.
TEST(FilledCreate, AKilledProcessLeavesTheOldFileOrNone) {
  TempDir dir;
  const std::string fresh = dir.File("fresh.btr"), kept = dir.File("kept.btr");
  Feed old{Companies(3)};
  ASSERT_EQ(Make(kept, CompanyLikeSpec(), false, old), 0);
  for (const std::string &path : {fresh, kept}) {
    EXPECT_EQ(Peer("'" + path + "' fill 500 die"), "") << "killed before it could answer";
  }
  Btr f(kRecLen);
  EXPECT_EQ(f.Open(fresh), BSTATUS_FILE_NOT_FOUND);
  EXPECT_EQ(Records(kept), Companies(3));
  // And the peer, not killed, makes it whole.
  EXPECT_EQ(Peer("'" + fresh + "' fill 500 end"), "0");
  EXPECT_EQ(Records(fresh).size(), 500u);
}

}  // namespace
}  // namespace korvo::test
