/*
 * Checks the writer and reader of a byte stream in which each record is its length in decimal
 * digits, a comma, the raw bytes and CR LF, and one Ctrl-Z byte closes the whole. Records pass
 * through string streams, and the reader fills one run of bytes plus the offset in the stream
 * where each record starts. A table of broken inputs then pins the message, record number and
 * offset that the reader's exception carries.
 */
#include "unformatted.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvo::tool {
namespace {

TEST(Unformatted, WrittenRecordsReadBackByteForByte) {
  // Record bytes may hold anything, the separators and the end mark too.
  const std::vector<uint8_t> a = {'1', ',', '\r', '\n'};
  const std::vector<uint8_t> b = {0x1A, 0, 0xFF, '9'};
  std::ostringstream out;
  WriteUnformattedRecord(out, a);
  WriteUnformattedRecord(out, b);
  WriteUnformattedEnd(out);
  // The length 17 is given because the literal holds a zero byte: two records of 2 + 4 + 2 bytes
  // and the end mark. The literal is split before the 9, which would otherwise be taken as part of
  // the \xFF escape.
  EXPECT_EQ(out.str(), std::string("4,1,\r\n\r\n4,\x1A\0\xFF" "9\r\n\x1A", 17));

  std::istringstream in(out.str());
  std::vector<uint8_t> records;
  std::vector<uint64_t> offsets;
  ReadUnformatted(in, 4, records, offsets);
  std::vector<uint8_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  EXPECT_EQ(records, both);
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 8}));
}

// Record numbers count from 1, offsets from 0.
struct Malformed {
  const char *name;
  std::string input;
  std::size_t record;
  uint64_t offset;
  const char *message;
  friend void PrintTo(const Malformed &p, std::ostream *os) { *os << p.name; }
};

class UnformattedRefuses : public testing::TestWithParam<Malformed> {};

TEST_P(UnformattedRefuses, NamingTheRecordAndWhereItStarts) {
  std::istringstream in(GetParam().input);
  std::vector<uint8_t> records;
  std::vector<uint64_t> offsets;
  try {
    ReadUnformatted(in, 3, records, offsets);
    FAIL() << "accepted";
  } catch (const UnformattedError &e) {
    EXPECT_EQ(e.record(), GetParam().record);
    EXPECT_EQ(e.offset(), GetParam().offset);
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// In no_end_mark the good record takes 2 + 3 + 2 = 7 bytes, so the fault is charged to a record 2
// starting at offset 7.
INSTANTIATE_TEST_SUITE_P(
    Table, UnformattedRefuses,
    testing::Values(
        Malformed{"no_end_mark", "3,abc\r\n", 2, 7, "the input ends without the end mark (Ctrl-Z)"},
        Malformed{"empty", "", 1, 0, "the input ends without the end mark (Ctrl-Z)"},
        Malformed{"wrong_length", "3,abc\r\n4,abcd\r\n\x1A", 2, 7,
                  "a record of 4 bytes, but the file's records are 3 bytes"},
        Malformed{"no_length", "3,abc\r\n,abc\r\n\x1A", 2, 7,
                  "expected the record's length in digits, found ','"},
        Malformed{"no_comma", "3;abc\r\n\x1A", 1, 0, "expected a comma after the length, found ';'"},
        Malformed{"cut_inside", "3,abc\r\n3,ab", 2, 7, "the input ends inside the record"},
        Malformed{"lf_only", "3,abc\n\x1A", 1, 0, "the record is not followed by CR LF"},
        Malformed{"huge_length", "99999999999999999999,abc", 1, 0,
                  "expected the record's length in digits, found '9'"}),
    [](const auto &test) { return std::string(test.param.name); });

// Variable-length records: each with its own length, from the fixed part
// to the most the record manager takes.
TEST(Unformatted, SizedRecordsKeepTheirOwnLengths) {
  std::ostringstream out;
  const std::vector<uint8_t> fixed_only = {'a', 'b'}, longer = {'c', 'd', 0x1A, '\r', '\n'};
  WriteUnformattedRecord(out, fixed_only);
  WriteUnformattedRecord(out, longer);
  WriteUnformattedEnd(out);
  std::istringstream in(out.str());
  std::vector<uint8_t> records;
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> lengths;
  // Both bounds are inclusive, and the two records sit exactly on them. The second holds Ctrl-Z
  // and CR LF, so only its length tells where it ends.
  ReadUnformattedSized(in, 2, 5, records, offsets, lengths);
  EXPECT_EQ(records, (std::vector<uint8_t>{'a', 'b', 'c', 'd', 0x1A, '\r', '\n'}));
  EXPECT_EQ(lengths, (std::vector<uint32_t>{2, 5}));
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 6}));

  for (const char *bad : {"1,a\r\n\x1A", "6,abcdef\r\n\x1A"}) {
    std::istringstream refused(bad);
    EXPECT_THROW(ReadUnformattedSized(refused, 2, 5, records, offsets, lengths), UnformattedError) << bad;
  }
  // The loop above already requires this input to throw; here only the wording is compared.
  std::istringstream too_long("6,abcdef\r\n\x1A");
  try {
    ReadUnformattedSized(too_long, 2, 5, records, offsets, lengths);
  } catch (const UnformattedError &e) {
    EXPECT_EQ(std::string(e.what()), "a record of 6 bytes, but the file's records are 2 to 5 bytes");
  }
}

}  // namespace
}  // namespace korvo::tool
