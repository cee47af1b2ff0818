// CheckFile tells its caller how far it has got, so that a long check of a
// large file need not be silent.
#include <gtest/gtest.h>
#include <korvo/recmgr_tools.h>

#include <vector>

#include "company_fixture.h"

namespace korvo::test {
namespace {

TEST(Check, ReportsTheRecordsCheckedSoFar) {
  TempDir dir;
  const std::string path = dir.File("many.btr");
  ASSERT_EQ(CreateFile(path, CompanyLikeSpec()), 0);
  constexpr std::size_t kRecords = 2500;
  {
    Btr f(kRecLen);
    ASSERT_EQ(f.Open(path), 0);
    Bytes batch;
    for (std::size_t i = 0; i < kRecords; ++i) {
      // Key 2 is unique over three bytes: a letter and two digits.
      const std::string fixed = std::string(1, static_cast<char>('A' + i / 90)) + std::to_string(10 + i % 90);
      const Bytes r = Rec("C" + std::to_string(i), "n" + std::to_string(i % 7), fixed, static_cast<uint8_t>(i));
      batch.insert(batch.end(), r.begin(), r.end());
    }
    ASSERT_EQ(recmgr::BulkInsert(f.block, batch.data(), kRecords, nullptr), 0);
  }
  std::vector<std::size_t> counts;
  std::vector<std::string> problems;
  const auto note = [](std::size_t checked, void *ctx) { static_cast<std::vector<std::size_t> *>(ctx)->push_back(checked); };
  EXPECT_EQ(recmgr::CheckFile(path, &problems, note, &counts), 0) << (problems.empty() ? "" : problems.front());
  // Now and then, never backwards, never past the file; 0 while the
  // database's own check reads its pages.
  std::vector<std::size_t> records;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) {
      EXPECT_LE(counts[i - 1], counts[i]);
    }
    if (counts[i] > 0) records.push_back(counts[i]);
  }
  EXPECT_EQ(records, (std::vector<std::size_t>{1024, 2048}));
  EXPECT_EQ(recmgr::CheckFile(path, &problems), 0) << "without a callback";
}

}  // namespace
}  // namespace korvo::test
