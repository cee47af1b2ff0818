// The error message and where BtrErrorReport sends it.
#include <korvo/wrapper.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct MessageCase {
  const char *name;
  int32_t code;
  const char *file_name;
  std::string expected;
};

// The line feed comes before the carriage return, and the messages must match that order. This has
// to stay above kMessages, which is built from it at start-up.
const std::string kHead = std::string("BTRIEVE ERROR ") + '\n' + '\r';

// The number is cut to five characters, sign included: 123456 shows as 12345, and INT_MIN,
// -2147483648, as -2147. The file name goes in as it stands, trailing blank included.
const MessageCase kMessages[] = {
    {"FileNotFoundOnCompanyFile", 12, "Company.btr ",
     kHead + "12 - File Not Found  : FILE - Company.btr "},
    {"ZeroIsUnknown", 0, "Company.btr ", kHead + "0 - Unknown  : FILE - Company.btr "},
    {"ThirtyThreeIsUnknown", 33, "a", kHead + "33 - Unknown  : FILE - a"},
    {"FiftyFiveIsUnknown", 55, "a", kHead + "55 - Unknown  : FILE - a"},
    {"NinetyNineIsUnknown", 99, "a", kHead + "99 - Unknown  : FILE - a"},
    {"MinusOneKeepsItsSign", -1, "a", kHead + "-1 - Unknown  : FILE - a"},
    {"SixDigitsAreCutToFive", 123456, "a", kHead + "12345 - Unknown  : FILE - a"},
    {"SignCountsAmongTheFive", -12345, "a", kHead + "-1234 - Unknown  : FILE - a"},
    {"FiveDigitsStayWhole", 99999, "a", kHead + "99999 - Unknown  : FILE - a"},
    {"SmallestCode", INT_MIN, "a", kHead + "-2147 - Unknown  : FILE - a"},
    {"EmptyFileNameEndsAfterTheDash", 3, "", kHead + "3 - No Open  : FILE - "},
    {"RefusedReadShowsInvalidOperation", 1, "Company.btr ",
     kHead + "1 - Invalid Operation  : FILE - Company.btr "},
};

class BtrErrorMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(BtrErrorMessageTest, BuildsTheMessage) {
  Korvo_rec f{};
  f.FileName = GetParam().file_name;
  EXPECT_EQ(BtrErrorMessage(f, GetParam().code), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Codes, BtrErrorMessageTest, ::testing::ValuesIn(kMessages),
                         [](const ::testing::TestParamInfo<MessageCase> &case_info) {
                           return std::string(case_info.param.name);
                         });

// Tests where a report goes, with a presenter that collects messages in a list.
class BtrErrorReportTest : public ::testing::Test {
 protected:
  // The presenter outlives the test that installs it, so it is removed even after a failure;
  // otherwise later reports would still go to Record.
  void TearDown() override { SetBtrErrorPresenter(nullptr); }
  // Static because Record is installed as a plain function pointer and has no object to reach. It
  // keeps its contents between tests, so each test clears it first.
  static inline std::vector<std::string> shown;
  static void Record(const std::string &message) { shown.push_back(message); }
};

TEST_F(BtrErrorReportTest, InstalledPresenterShowsTheMessageOnce) {
  shown.clear();
  SetBtrErrorPresenter(&Record);
  Korvo_rec f{};
  f.FileName = "Company.btr ";

  ::testing::internal::CaptureStderr();
  BtrErrorReport(f, 12);
  // An installed presenter replaces standard error and does not add to it.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], BtrErrorMessage(f, 12));
}

TEST_F(BtrErrorReportTest, WithoutPresenterTheMessageGoesToStandardError) {
  shown.clear();
  SetBtrErrorPresenter(&Record);
  // Installing first and then passing null shows that null brings the default back, which an
  // untouched start would not prove.
  SetBtrErrorPresenter(nullptr);
  Korvo_rec f{};
  f.FileName = "Company.btr ";

  ::testing::internal::CaptureStderr();
  BtrErrorReport(f, 85);
  // The closing newline belongs to the standard error output, not to the message itself.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            BtrErrorMessage(f, 85) + "\n");
  EXPECT_TRUE(shown.empty());
}

}  // namespace
