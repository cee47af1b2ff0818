// Create's validation of the file specification, and what it does to an
// existing file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "company_fixture.h"

namespace korvo::test {
namespace {

// Checks Create from both sides: faulty specifications must give the status for their fault and
// leave nothing in the directory, and a long valid one must pass. BadSpecs lists the faulty ones,
// and the CreateRejects suite runs one test per entry. The other tests cover the file itself: when
// an existing one may be replaced, how its name is read, and which permissions it gets. The tests
// share no files; each works in a temporary directory of its own.
struct BadSpec {
  std::string name;
  std::vector<uint8_t> spec;
  int16_t status;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
  // instead of the raw bytes of the struct.
  friend void PrintTo(const BadSpec &c, std::ostream *os) { *os << c.name; }
};

// `n` has to be below the specification's size, since resize would otherwise add zeros and make
// the buffer longer.
std::vector<uint8_t> Truncated(std::vector<uint8_t> v, std::size_t n) {
  v.resize(n);
  return v;
}

std::vector<BadSpec> BadSpecs() {
  // A valid segment for the cases whose fault lies elsewhere, such as the page size or the record
  // length, so that the key is not what gets refused.
  const SegmentSpec ok{1, 4, 0, BTYPE_STRING};
  std::vector<std::vector<SegmentSpec>> tooMany(25, {ok});
  // Positions count from 1: position 30 with length 4 ends at byte 33 of a 32-byte record.
  // Segments of 200 and 100 bytes make a key of 300, over 255, but fit the 400-byte record;
  // likewise the 33-byte decimal has a 64-byte record and the 256-byte wzstring one of 300, so the
  // length is at fault and not the record's end. Of the page sizes, 1000 is no multiple of 512,
  // while 4608 is nine times 512 and fails for being too big.
  return {
      {"page_size_zero", BuildSpec(32, {{ok}}, 0), BSTATUS_PAGE_SIZE},
      {"page_size_not_multiple", BuildSpec(32, {{ok}}, 1000), BSTATUS_PAGE_SIZE},
      {"page_size_too_big", BuildSpec(32, {{ok}}, 4608), BSTATUS_PAGE_SIZE},
      {"25_keys", BuildSpec(32, tooMany), BSTATUS_NUMBER_OF_KEYS},
      {"record_length_zero", BuildSpec(0, {{ok}}), BSTATUS_RECORD_LENGTH},
      {"position_zero", BuildSpec(32, {{{0, 4, 0, BTYPE_STRING}}}), BSTATUS_KEY_POSITION},
      {"key_past_record_end", BuildSpec(32, {{{30, 4, 0, BTYPE_STRING}}}), BSTATUS_KEY_POSITION},
      {"key_length_zero", BuildSpec(32, {{{1, 0, 0, BTYPE_STRING}}}), BSTATUS_KEY_LENGTH},
      {"integer_length_3", BuildSpec(32, {{{1, 3, 0, BTYPE_INTEGER}}}), BSTATUS_KEY_LENGTH},
      {"unsigned_length_3", BuildSpec(32, {{{1, 3, 0, BTYPE_UNSIGNED}}}), BSTATUS_KEY_LENGTH},
      {"autoincrement_length_1", BuildSpec(32, {{{1, 1, 0, BTYPE_AUTOINCREMENT}}}), BSTATUS_KEY_LENGTH},
      {"key_over_255_bytes", BuildSpec(400, {{{1, 200, 0, BTYPE_STRING}, {201, 100, 0, BTYPE_STRING}}}),
       BSTATUS_KEY_LENGTH},
      {"both_null_key_flags", BuildSpec(32, {{{1, 4, BKEY_NULL | BKEY_MANUAL_NULL, BTYPE_STRING}}}),
       BSTATUS_INCONSISTENT_FLAGS},
      {"alternate_collation_without_its_sequence", BuildSpec(32, {{{1, 4, BKEY_ALT_COLLATION, BTYPE_STRING}}}),
       BSTATUS_DATA_BUFFER},
      {"unknown_flag", BuildSpec(32, {{{1, 4, 0x8000, BTYPE_STRING}}}), BSTATUS_INCONSISTENT_FLAGS},
      {"segments_disagree_on_duplicates",
       BuildSpec(32, {{{1, 2, BKEY_DUPLICATES, BTYPE_STRING}, {3, 2, 0, BTYPE_STRING}}}), BSTATUS_INCONSISTENT_FLAGS},
      {"case_insensitive_integer", BuildSpec(32, {{{1, 4, BKEY_CASE_INSENSITIVE, BTYPE_INTEGER}}}),
       BSTATUS_KEY_TYPE},
      {"case_insensitive_decimal", BuildSpec(32, {{{1, 4, BKEY_CASE_INSENSITIVE, BTYPE_DECIMAL}}}),
       BSTATUS_KEY_TYPE},
      {"case_insensitive_guid", BuildSpec(32, {{{1, 16, BKEY_CASE_INSENSITIVE, BTYPE_GUID}}}), BSTATUS_KEY_TYPE},
      {"autoincrement_with_duplicates", BuildSpec(32, {{{1, 4, BKEY_DUPLICATES, BTYPE_AUTOINCREMENT}}}),
       BSTATUS_INCONSISTENT_FLAGS},
      {"file_flags", BuildSpec(32, {{ok}}, 512, 2), BSTATUS_INCONSISTENT_FLAGS},
      {"type_12", BuildSpec(32, {{{1, 4, 0, 12}}}), BSTATUS_KEY_TYPE},
      {"type_28", BuildSpec(32, {{{1, 4, 0, 28}}}), BSTATUS_KEY_TYPE},
      {"float_length_2", BuildSpec(32, {{{1, 2, 0, BTYPE_FLOAT}}}), BSTATUS_KEY_LENGTH},
      {"bfloat_length_6", BuildSpec(32, {{{1, 6, 0, BTYPE_BFLOAT}}}), BSTATUS_KEY_LENGTH},
      {"date_length_3", BuildSpec(32, {{{1, 3, 0, BTYPE_DATE}}}), BSTATUS_KEY_LENGTH},
      {"time_length_8", BuildSpec(32, {{{1, 8, 0, BTYPE_TIME}}}), BSTATUS_KEY_LENGTH},
      {"decimal_length_33", BuildSpec(64, {{{1, 33, 0, BTYPE_DECIMAL}}}), BSTATUS_KEY_LENGTH},
      {"money_length_33", BuildSpec(64, {{{1, 33, 0, BTYPE_MONEY}}}), BSTATUS_KEY_LENGTH},
      {"numeric_length_33", BuildSpec(64, {{{1, 33, 0, BTYPE_NUMERIC}}}), BSTATUS_KEY_LENGTH},
      {"numeric_sts_length_1", BuildSpec(32, {{{1, 1, 0, BTYPE_NUMERIC_STS}}}), BSTATUS_KEY_LENGTH},
      {"logical_length_4", BuildSpec(32, {{{1, 4, 0, BTYPE_LOGICAL}}}), BSTATUS_KEY_LENGTH},
      {"currency_length_4", BuildSpec(32, {{{1, 4, 0, BTYPE_CURRENCY}}}), BSTATUS_KEY_LENGTH},
      {"timestamp_length_4", BuildSpec(32, {{{1, 4, 0, BTYPE_TIMESTAMP}}}), BSTATUS_KEY_LENGTH},
      {"wstring_odd_length", BuildSpec(32, {{{1, 5, 0, BTYPE_WSTRING}}}), BSTATUS_KEY_LENGTH},
      {"wzstring_length_256", BuildSpec(300, {{{1, 256, 0, BTYPE_WZSTRING}}}), BSTATUS_KEY_LENGTH},
      {"guid_length_8", BuildSpec(32, {{{1, 8, 0, BTYPE_GUID}}}), BSTATUS_KEY_LENGTH},
      {"unknown_type", BuildSpec(32, {{{1, 4, 0, 200}}}), BSTATUS_KEY_TYPE},
      {"shorter_than_its_segments", Truncated(BuildSpec(32, {{ok}, {ok}}), 40), BSTATUS_DATA_BUFFER},
      {"shorter_than_file_part", Truncated(BuildSpec(32, {{ok}}), 10), BSTATUS_DATA_BUFFER},
  };
}

class CreateRejects : public ::testing::TestWithParam<BadSpec> {};

TEST_P(CreateRejects, BadSpecificationAndWritesNothing) {
  TempDir dir;
  const std::string path = dir.File("bad.btr");
  EXPECT_EQ(CreateFile(path, GetParam().spec), GetParam().status);
  // The directory is new for each case, so whatever is in it after the call was put there by
  // Create.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no file, no leftovers";
}

// The test names come from BadSpec::name, so GoogleTest's rules bind it: letters, digits and
// underscores, and no name twice.
INSTANTIATE_TEST_SUITE_P(Specs, CreateRejects, ::testing::ValuesIn(BadSpecs()),
                         [](const auto &p) { return p.param.name; });

TEST(Create, AcceptsEveryTypeAndALongerBuffer) {
  TempDir dir;
  // The segments lie end to end, from 4 bytes at position 1 to the GUID in bytes 420 to 435 of the
  // 436-byte record, so a segment added in between has to shift the positions behind it and
  // lengthen the record. There are 18 keys with 22 segments, four keys having two. Some lengths
  // sit right beside a refused case above: 32 for a decimal against 33, 2 for a numeric_sts
  // against 1. The BKEY_BINARY segment names no type.
  std::vector<uint8_t> spec = BuildSpec(436, {{{1, 4, 0, BTYPE_STRING}},
                                             {{5, 2, 0, BTYPE_INTEGER}, {7, 8, BKEY_DESCENDING, BTYPE_INTEGER}},
                                             {{15, 10, BKEY_CASE_INSENSITIVE, BTYPE_LSTRING}},
                                             {{25, 10, BKEY_DUPLICATES, BTYPE_ZSTRING}},
                                             {{35, 6, BKEY_MODIFIABLE, BTYPE_UNSIGNED}},
                                             {{41, 8, 0, BTYPE_AUTOINCREMENT}},
                                             {{49, 4, BKEY_BINARY}},
                                             {{53, 8, 0, BTYPE_FLOAT}, {61, 4, BKEY_DESCENDING, BTYPE_DATE}},
                                             {{65, 4, 0, BTYPE_TIME}},
                                             {{69, 32, BKEY_DUPLICATES, BTYPE_DECIMAL}},
                                             {{101, 8, 0, BTYPE_MONEY}, {109, 1, 0, BTYPE_LOGICAL}},
                                             {{110, 32, 0, BTYPE_NUMERIC}},
                                             {{142, 4, 0, BTYPE_BFLOAT}},
                                             {{146, 2, 0, BTYPE_NUMERIC_STS}},
                                             {{148, 8, 0, BTYPE_CURRENCY}, {156, 8, 0, BTYPE_TIMESTAMP}},
                                             {{164, 254, BKEY_CASE_INSENSITIVE, BTYPE_WSTRING}},
                                             {{418, 2, 0, BTYPE_WZSTRING}},
                                             {{420, 16, 0, BTYPE_GUID}}},
                                        4096);
  // The zeros behind the last segment must not be taken for more keys or for a fault.
  spec.resize(512, 0);  // as the wrapper passes its whole buffer
  EXPECT_EQ(CreateFile(dir.File("all.btr"), spec), 0);
}

TEST(Create, MinusOneRefusesAnExistingFileAndZeroReplacesIt) {
  TempDir dir;
  const std::string path = dir.File("c.btr");
  ASSERT_EQ(CreateFile(path, CompanyLikeSpec()), 0);
  {
    // This block lives only inside the braces. While it is open the replacement is refused; once
    // it is gone the same call goes through.
    Btr f(kRecLen);
    ASSERT_EQ(f.Open(path), 0);
    // The record makes the replacement visible: had the old file stayed, the last Get First would
    // find C1.
    ASSERT_EQ(f.Insert(Rec("C1", "a", "F1", 1)), 0);
    EXPECT_EQ(CreateFile(path, CompanyLikeSpec(), BCREATE_NEW_ONLY), BSTATUS_FILE_EXISTS);
    EXPECT_EQ(CreateFile(path, CompanyLikeSpec(), BCREATE_REPLACE), BSTATUS_FILE_IN_USE) << "open here";
    ASSERT_EQ(f.Op(BOP_GET_FIRST), 0) << "the open file is untouched";
  }
  ASSERT_EQ(CreateFile(path, CompanyLikeSpec(), BCREATE_REPLACE), 0);
  Btr f(kRecLen);
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(f.Op(BOP_GET_FIRST), BSTATUS_END_OF_FILE) << "replaced by an empty file";
}

TEST(Create, NamesAreTrimmedAndResolvedLikeOpen) {
  KORVO_DISK_ONLY();
  TempDir dir;
  // Blanks at the end are dropped, while the one inside the name stays.
  EXPECT_EQ(CreateFile(dir.File("with blank.btr") + "   ", CompanyLikeSpec()), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.File("with blank.btr")));
  EXPECT_EQ(CreateFile("", CompanyLikeSpec()), BSTATUS_INVALID_NAME);
  // Trimmed, this is the empty name, hence the same status.
  EXPECT_EQ(CreateFile("   ", CompanyLikeSpec()), BSTATUS_INVALID_NAME);
  // Create makes no missing directories. The name itself is well formed, so the status is that of
  // a failed create and not BSTATUS_INVALID_NAME.
  EXPECT_EQ(CreateFile(dir.File("missing/dir/x.btr"), CompanyLikeSpec()), BSTATUS_CREATE_IO);
}

TEST(Create, NewFilesGetTheUsualModeAndReplacementsKeepTheirs) {
  KORVO_DISK_ONLY();
  TempDir dir;
  const std::string path = dir.File("mode.btr");
  // The usual mode is 0666 less the mask: with 027 that leaves 0640. Setting the mask here keeps
  // the expected mode independent of the one the tests run under.
  const mode_t mask = umask(027);
  ASSERT_EQ(CreateFile(path, CompanyLikeSpec()), 0);
  // The mask belongs to the whole process, so it goes back before the replacement below, which
  // runs under the former one.
  umask(mask);
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
  // 0604 differs from the 0640 the file was made with, and from the 0644 a new file gets under the
  // common mask 022, so the last check can tell a kept mode from a newly given one.
  std::filesystem::permissions(path, std::filesystem::perms(0604));
  ASSERT_EQ(CreateFile(path, CompanyLikeSpec(), BCREATE_REPLACE), 0);
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0604));
}

}  // namespace
}  // namespace korvo::test
