/*
 * Follows a file description from JSON text to a Description, back to JSON, and on to the binary
 * file spec. The spec tests hand the bytes of BuildFileSpec straight to ParseStat, with no file
 * made in between, so the two must agree on where each value lies. Faulty descriptions go through
 * one table that fixes the full error message. Numbers of two bytes are stored low byte first,
 * which is why the tests join them by hand with a shift of 8.
 */
#include "description.h"
#include "file_spec.h"

#include <gtest/gtest.h>

#include <korvo/btrcall.h>

namespace korvo::tool {
namespace {

// The company file's layout: record length 120, code and name keys.
constexpr const char *kCompany = R"({
  "record_length": 120, "page_size": 512,
  "keys": [
    {"duplicates": false, "modifiable": true,
     "segments": [{"offset": 0, "length": 6, "type": "lstring"}]},
    {"duplicates": true, "modifiable": true,
     "segments": [{"offset": 6, "length": 26, "type": "lstring", "case_insensitive": true}]}
  ],
  "fields": [
    {"name": "Code", "offset": 0, "size": 6, "type": "lstring"},
    {"name": "Name", "offset": 6, "size": 26, "type": "lstring"}
  ]
})";

// Compares the parsed values one by one with the literals in kCompany, so later tests can use that
// description as a known starting point.
TEST(Description, ReadsTheCompanyLayout) {
  const Description d = ParseDescriptionText(kCompany);
  EXPECT_EQ(d.record_length, 120);
  EXPECT_EQ(d.page_size, 512);
  ASSERT_EQ(d.keys.size(), 2u);
  EXPECT_FALSE(d.keys[0].duplicates);
  EXPECT_TRUE(d.keys[1].duplicates);
  // The single true is case_insensitive, which the description sets on this segment. The flags it
  // leaves out come back false and the null value 0.
  EXPECT_EQ(d.keys[1].segments[0], (SegmentDesc{6, 26, FieldType::Lstring, false, true, false, 0}));
  ASSERT_EQ(d.fields.size(), 2u);
  EXPECT_EQ(d.fields[1], (FieldDesc{"Name", 6, 26, FieldType::Lstring, 0, {}}));
}

// Two kinds of round trip are checked. Comparing Description objects shows that no value is lost;
// comparing the dumped text shows that a second pass changes nothing more.
TEST(Description, WrittenOutReadsBackTheSame) {
  const Description d = ParseDescriptionText(kCompany);
  EXPECT_EQ(ParseDescription(DescriptionToJson(d)), d);
  // Left-out members come back explicit, so the text is stable from then on.
  const Description minimal = ParseDescriptionText(
      R"({"record_length": 8, "keys": [{"segments": [{"offset": 0, "length": 8, "type": "integer"}]}]})");
  // The minimal description gives no page size, so this is the default.
  EXPECT_EQ(minimal.page_size, 4096);
  const auto once = DescriptionToJson(minimal).dump();
  // `once` already has the defaults written out. Parsing it and writing it again must give the
  // same characters, not merely an equal layout.
  EXPECT_EQ(DescriptionToJson(ParseDescriptionText(once)).dump(), once);
  // An empty list of fields is left out of the JSON, not written as an empty array. The same goes
  // for a false "compressed" further down.
  EXPECT_EQ(DescriptionToJson(minimal).count("fields"), 0u);
  // A data-only file and the file flags.
  const Description flagged = ParseDescriptionText(
      R"({"record_length": 8, "keys": [], "fields": [{"name": "x", "offset": 0, "size": 8, "type": "string"}],
          "variable": {"name": "rest", "type": "bytes"}, "compressed": true, "blank_truncation": true})");
  // An empty key list is accepted. This description has a "variable" member because
  // blank_truncation is refused without one, as the error table shows.
  EXPECT_TRUE(flagged.keys.empty());
  EXPECT_TRUE(flagged.compressed && flagged.blank_truncation);
  EXPECT_EQ(ParseDescription(DescriptionToJson(flagged)), flagged);
  EXPECT_EQ(DescriptionToJson(minimal).count("compressed"), 0u);
  // Keys numbered with gaps keep their numbers; a key without one follows
  // the key before it.
  const Description numbered = ParseDescriptionText(R"({"record_length": 8, "keys": [
      {"number": 1, "segments": [{"offset": 0, "length": 4, "type": "integer"}]},
      {"segments": [{"offset": 4, "length": 2, "type": "integer"}]},
      {"number": 5, "segments": [{"offset": 6, "length": 2, "type": "integer"}]}]})");
  std::vector<int> numbers;
  for (const KeyDesc &k : numbered.keys) numbers.push_back(k.number);
  // The middle key gives no number and gets 1 + 1 = 2. The last one says 5, so 3 and 4 stay unused
  // and must not be closed up.
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 5}));
  EXPECT_EQ(ParseDescription(DescriptionToJson(numbered)), numbered);
}

// One faulty description and the whole message expected for it. GoogleTest prints a case by that
// message, which says more than the JSON would.
struct BadDescription {
  const char *json;
  const char *message;
  friend void PrintTo(const BadDescription &p, std::ostream *os) { *os << p.message; }
};

class DescriptionErrors : public testing::TestWithParam<BadDescription> {};

// The parser must throw DescriptionError and nothing else; another exception type would escape the
// handler and fail the test. The message is compared in full, so a change of wording in the parser
// needs the same change in the table.
TEST_P(DescriptionErrors, NameThePathOfTheFault) {
  try {
    ParseDescriptionText(GetParam().json);
    FAIL() << "accepted " << GetParam().json;
  } catch (const DescriptionError &e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// Keys with one segment at offset 0 unless the case needs otherwise.
#define SEG(body) R"({"record_length": 20, "keys": [{"segments": [)" body R"(]}]})"
// A string literal that the compiler joins to its neighbours, so a case can drop in a valid first
// key. It takes bytes 0 to 3 of the record and index 0 of the keys, which is why faults in a key
// added after it are reported under keys[1].
#define KEY0 R"({"segments": [{"offset": 0, "length": 4, "type": "string"}]})"

// Messages open with the path of the fault, and limits follow from the description: with 20-byte
// records an offset ends at 19, and offset 18 + length 4 = 22 is past the end. A 2-byte decimal
// has four half-bytes, one for the sign, so 3 digits and a scale up to 3. Some cases hold several
// faults and so fix the order of the checks: "NINE CHRS" with no weights is refused for its name,
// and a lone weight before the sequence is found unused. Cases are numbered by position, so add
// new ones at the end to keep the test names.
INSTANTIATE_TEST_SUITE_P(
    Table, DescriptionErrors,
    testing::Values(
        BadDescription{"[1]", "description: must be a JSON object"},
        BadDescription{R"({"keys": [])", "not valid JSON: at line 1, column 12: syntax error while "
                                         "parsing object - unexpected end of input; expected '}'"},
        BadDescription{R"({"keys": [)" KEY0 "]}", "record_length: missing"},
        BadDescription{R"({"record_length": 0, "keys": [)" KEY0 "]}",
                       "record_length: must be from 1 to 65535"},
        BadDescription{R"({"record_length": 12.5, "keys": [)" KEY0 "]}",
                       "record_length: must be a whole number"},
        BadDescription{R"({"record_length": 20, "page_size": 1000, "keys": [)" KEY0 "]}",
                       "page_size: must be a multiple of 512 from 512 to 4096"},
        BadDescription{R"({"record_length": 20, "page_size": 8192, "keys": [)" KEY0 "]}",
                       "page_size: must be from 512 to 4096"},
        BadDescription{R"({"record_length": 20, "keys": {}})", "keys: must be an array of 0 to 24 keys"},
        BadDescription{R"({"record_length": 20, "keys": [], "compressed": 1})", "compressed: must be true or false"},
        BadDescription{R"({"record_length": 20, "keys": [], "blank_truncation": true})",
                       "blank_truncation: needs a variable part (\"variable\")"},
        BadDescription{R"({"record_length": 20, "keys": [{"number": 24, "segments": [
                           {"offset": 0, "length": 4, "type": "string"}]}]})",
                       "keys[0].number: must be from 0 to 23"},
        BadDescription{R"({"record_length": 20, "keys": [{"number": 2, "segments": [
                           {"offset": 0, "length": 4, "type": "string"}]}, {"number": 2, "segments": [
                           {"offset": 4, "length": 4, "type": "string"}]}]})",
                       "keys[1].number: must be from 3 to 23, above the number of the key before it"},
        BadDescription{R"({"record_length": 20, "keys": [{"number": "one", "segments": [
                           {"offset": 0, "length": 4, "type": "string"}]}]})",
                       "keys[0].number: must be a whole number"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 "], \"colour\": 1}",
                       "colour: unknown member"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(, {"segments": []}]})",
                       "keys[1].segments: must be a non-empty array"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(, {"segments": [
                           {"offset": 4, "length": 2, "type": "string"},
                           {"offset": 18, "length": 4, "type": "string"}]}]})",
                       "keys[1].segments[1].length: offset 18 + length 4 ends past the record (20 bytes)"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(, {"segments": [
                           {"offset": 4, "length": 0, "type": "string"}]}]})",
                       "keys[1].segments[0].length: must be from 1 to 20 (the record is 20 bytes)"},
        BadDescription{SEG(R"({"offset": 20, "length": 1, "type": "string"})"),
                       "keys[0].segments[0].offset: must be from 0 to 19 (the record is 20 bytes)"},
        BadDescription{SEG(R"({"offset": -1, "length": 1, "type": "string"})"),
                       "keys[0].segments[0].offset: must be from 0 to 19 (the record is 20 bytes)"},
        BadDescription{SEG(R"({"offset": 0, "length": 3, "type": "integer"})"),
                       "keys[0].segments[0].length: an integer segment is 1, 2, 4 or 8 bytes"},
        BadDescription{SEG(R"({"offset": 0, "length": 3, "type": "unsigned"})"),
                       "keys[0].segments[0].length: an unsigned segment is 1 or an even number bytes"},
        BadDescription{SEG(R"({"offset": 0, "length": 1, "type": "autoincrement"})"),
                       "keys[0].segments[0].length: an autoincrement segment is 2, 4 or 8 bytes"},
        BadDescription{SEG(R"({"offset": 0, "length": 4, "type": "lstr"})"),
                       "keys[0].segments[0].type: unknown type \"lstr\" (one of string, integer, "
                       "lstring, zstring, unsigned, autoincrement, float, date, time, decimal, money, logical, "
                       "numeric, bfloat, numeric_sts, currency, timestamp, wstring, wzstring, guid)"},
        BadDescription{SEG(R"({"offset": 0, "length": 3, "type": "date"})"),
                       "keys[0].segments[0].length: a date segment is 4 bytes"},
        BadDescription{SEG(R"({"offset": 0, "length": 5, "type": "wstring"})"),
                       "keys[0].segments[0].length: a wstring segment is an even number from 2 to 254 bytes"},
        BadDescription{R"({"record_length": 40, "keys": [{"segments": [{"offset": 0, "length": 33, "type": "decimal"}]}]})",
                       "keys[0].segments[0].length: a decimal segment is 1 to 32 bytes"},
        BadDescription{SEG(R"({"offset": 0, "length": 8, "type": "float", "case_insensitive": true})"),
                       "keys[0].segments[0].case_insensitive: only string, lstring, zstring, wstring and wzstring "
                       "segments have it"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "fields": [
                           {"name": "A", "offset": 4, "size": 4, "type": "integer", "scale": 2}]})",
                       "fields[0].scale: only decimal, money, numeric and numeric_sts fields have one"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "fields": [
                           {"name": "A", "offset": 4, "size": 2, "type": "decimal", "scale": 4}]})",
                       "fields[0].scale: must be from 0 to 3 (the field holds 3 digits)"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "fields": [
                           {"name": "A", "offset": 4, "size": 6, "type": "guid"}]})",
                       "fields[0].size: a guid field is 16 bytes"},
        BadDescription{SEG(R"({"offset": 0, "length": 4})"), "keys[0].segments[0].type: missing"},
        BadDescription{SEG(R"({"offset": 0, "length": 4, "type": "string", "lenght": 3})"),
                       "keys[0].segments[0].lenght: unknown member"},
        BadDescription{SEG(R"({"offset": 0, "length": 4, "type": "string", "descending": "yes"})"),
                       "keys[0].segments[0].descending: must be true or false"},
        BadDescription{SEG(R"({"offset": 0, "length": 4, "type": "integer", "case_insensitive": true})"),
                       "keys[0].segments[0].case_insensitive: only string, lstring, zstring, wstring and wzstring "
                       "segments have it"},
        BadDescription{SEG(R"({"offset": 0, "length": 4, "type": "autoincrement"},
                              {"offset": 4, "length": 4, "type": "string"})"),
                       "keys[0].segments[0].type: an autoincrement segment must be its key's only one"},
        BadDescription{R"({"record_length": 20, "keys": [{"duplicates": true, "segments": [
                           {"offset": 0, "length": 4, "type": "autoincrement"}]}]})",
                       "keys[0].duplicates: an autoincrement key is unique"},
        BadDescription{R"({"record_length": 300, "keys": [{"segments": [
                           {"offset": 0, "length": 200, "type": "string"},
                           {"offset": 200, "length": 100, "type": "string"}]}]})",
                       "keys[0].segments: the key is 300 bytes long, at most 255"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "fields": {}})",
                       "fields: must be an array"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "fields": [
                           {"name": "", "offset": 0, "size": 4, "type": "string"}]})",
                       "fields[0].name: must be a non-empty string"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "fields": [
                           {"name": "A", "offset": 0, "size": 3, "type": "integer"}]})",
                       "fields[0].size: an integer field is 1, 2, 4 or 8 bytes"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "fields": [
                           {"name": "A", "offset": 0, "size": 6, "type": "unsigned"}]})",
                       "fields[0].size: an unsigned field is 1, 2, 4 or 8 bytes"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "fields": [
                           {"name": "A", "offset": 0, "size": 4, "type": "string"},
                           {"name": "A", "offset": 4, "size": 4, "type": "string"}]})",
                       "fields[1].name: \"A\" is the name of fields[0]"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "fields": [
                           {"name": "A", "offset": 0, "size": 6, "type": "string"},
                           {"name": "B", "offset": 5, "size": 4, "type": "string"}]})",
                       "fields[1].offset: overlaps fields[0] \"A\""},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "fields": [
                           {"name": "A", "offset": 10, "size": 11, "type": "string"}]})",
                       "fields[0].size: offset 10 + size 11 ends past the record (20 bytes)"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "variable": "Notes"})",
                       "variable: must be an object"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "variable": {"type": "text"}})",
                       "variable.name: missing"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "variable": {"name": "N"}})",
                       "variable.type: missing"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "variable": {"name": "N", "type": "blob"}})",
                       "variable.type: must be \"text\" or \"bytes\""},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(],
                           "variable": {"name": "N", "type": "text", "size": 9}})",
                       "variable.size: unknown member"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "fields": [
                           {"name": "A", "offset": 0, "size": 4, "type": "string"}],
                           "variable": {"name": "A", "type": "bytes"}})",
                       "variable.name: \"A\" is the name of fields[0]"},
        BadDescription{SEG(R"({"offset": 0, "length": 4, "type": "string", "null": 32})"),
                       "keys[0].segments[0].null: only the segments of a key with \"null\" have one"},
        BadDescription{R"({"record_length": 20, "keys": [{"null": true, "segments": [
                           {"offset": 0, "length": 4, "type": "string"}]}]})",
                       "keys[0].null: must be \"all\" (every segment null) or \"any\" (any one)"},
        BadDescription{R"({"record_length": 20, "keys": [{"null": "all", "segments": [
                           {"offset": 0, "length": 4, "type": "string", "null": 256}]}]})",
                       "keys[0].segments[0].null: must be from 0 to 255"},
        BadDescription{SEG(R"({"offset": 0, "length": 4, "type": "integer", "collating": true})"),
                       "keys[0].segments[0].collating: only string, lstring, zstring, wstring and wzstring segments "
                       "have it"},
        BadDescription{SEG(R"({"offset": 0, "length": 4, "type": "string", "collating": true,
                               "case_insensitive": true})"),
                       "keys[0].segments[0].collating: a segment orders by its sequence or case-insensitively, not "
                       "both"},
        BadDescription{SEG(R"({"offset": 0, "length": 4, "type": "string", "collating": true})"),
                       "keys[0].segments[0].collating: the description has no \"collating\" sequence"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "collating": "case_blind"})",
                       "collating: no key segment orders by it (\"collating\": true)"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "collating": "upper"})",
                       "collating: must be \"case_blind\" or an object of \"name\" and \"weights\""},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "collating": {"name": "X", "weights": [1]}})",
                       "collating.weights: must be an array of 256 weights, one for each byte value"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(],
                           "collating": {"name": "NINE CHRS", "weights": []}})",
                       "collating.name: must be at most 8 characters, none of them U+0000"},
        BadDescription{R"({"record_length": 20, "keys": [)" KEY0 R"(], "fields": [
                           {"name": "A", "offset": 0, "size": 4, "type": "string", "null": -1}]})",
                       "fields[0].null: must be from 0 to 255"},
        BadDescription{R"({"record_length": 64001, "keys": [)" KEY0 R"(],
                           "variable": {"name": "N", "type": "bytes"}})",
                       "record_length: with a variable part must be from 1 to 64000, the longest record in all"}));

// A variable part has to travel as a flag in the binary spec, because the spec is all that
// ParseStat gets here. The field and variable names aren't compared through it; SameLayout is.
TEST(FileSpec, AVariablePartSetsTheFileFlagAndStatGivesItBack) {
  const Description d = ParseDescriptionText(R"({"record_length": 20, "keys": [)" KEY0 R"(],
      "variable": {"name": "Notes", "type": "text"}})");
  EXPECT_EQ(ParseDescription(DescriptionToJson(d)), d);
  std::vector<uint8_t> spec = BuildFileSpec(d);
  // The file flags are a 16-bit number at bytes 10 and 11. Equality, not a bit test, shows that no
  // other file flag was set along with this one.
  EXPECT_EQ(spec[10] | spec[11] << 8, BFILE_VARIABLE_LENGTH);
  const FileStat stat = ParseStat(spec);
  EXPECT_TRUE(stat.layout.SameLayout(d));
  // The same description without its variable part. Its low flag byte must be 0, and it must not
  // count as the layout of a file whose flag is set.
  Description fixed = d;
  fixed.variable.reset();
  EXPECT_EQ(BuildFileSpec(fixed)[10], 0);
  EXPECT_FALSE(stat.layout.SameLayout(fixed)) << "a stored description must not hide the flag";
}

// The numbers are changed on the parsed object, so this covers the spec alone, without the
// parser's own rules for "number".
TEST(FileSpec, KeysNumberedWithGapsSayTheirNumbers) {
  Description d = ParseDescriptionText(kCompany);
  d.keys[0].number = 1;
  d.keys[1].number = 3;
  const std::vector<uint8_t> spec = BuildFileSpec(d);
  for (std::size_t k = 0; k < 2; ++k) {
    // Both company keys have a single segment, so segment k belongs to key k. The segment blocks
    // follow the file block without a gap: key 0 starts at BSPEC_FILE_SIZE, key 1 one
    // BSPEC_SEGMENT_SIZE later.
    const uint8_t *seg = spec.data() + BSPEC_FILE_SIZE + BSPEC_SEGMENT_SIZE * k;
    // The outer brackets matter: & binds tighter than |, so without them the mask would apply to
    // the high byte alone.
    EXPECT_TRUE((seg[BSEG_FLAGS] | seg[BSEG_FLAGS + 1] << 8) & BKEY_MANUAL_NUMBER);
    EXPECT_EQ(seg[BSEG_MANUAL_KEY], d.keys[k].number);
  }
  const FileStat stat = ParseStat(spec);
  // The numbers must come back as given, 1 and 3, and not as the positions 0 and 1.
  EXPECT_EQ(stat.key_numbers, (std::vector<int>{1, 3}));
  EXPECT_TRUE(stat.layout.SameLayout(d));
  // The counterpart: the unchanged description numbers its keys 0 and 1, the flag stays clear, and
  // so a reader of the spec has to count the keys itself.
  const std::vector<uint8_t> plain = BuildFileSpec(ParseDescriptionText(kCompany));
  EXPECT_FALSE((plain[BSPEC_FILE_SIZE + BSEG_FLAGS] | plain[BSPEC_FILE_SIZE + BSEG_FLAGS + 1] << 8) &
               BKEY_MANUAL_NUMBER)
      << "keys numbered 0, 1, ... need not say so";
}

// One description covers both null rules and the collating sequence. Key 0 has two segments and
// uses "any", key 1 has one and uses "all"; just the second segment orders by the sequence, so the
// test can tell a flag set per segment from one set for the whole key.
TEST(FileSpec, NullKeysAndTheSequenceGoInAndComeBack) {
  const Description d = ParseDescriptionText(R"({"record_length": 20, "keys": [
      {"null": "any", "segments": [{"offset": 0, "length": 4, "type": "string", "null": 32},
                                   {"offset": 4, "length": 4, "type": "lstring", "collating": true, "null": 0}]},
      {"null": "all", "segments": [{"offset": 8, "length": 4, "type": "integer", "null": 255}]}],
      "collating": "case_blind"})");
  EXPECT_EQ(ParseDescription(DescriptionToJson(d)), d);
  // A sequence with the built-in weights is written back by its short name, not as 256 numbers.
  EXPECT_EQ(DescriptionToJson(d)["collating"], "case_blind");
  const std::vector<uint8_t> spec = BuildFileSpec(d);
  // A 16-byte file block, three 16-byte segment blocks and one sequence. The sequence is stored
  // once, however many segments use it.
  ASSERT_EQ(spec.size(), 16u + 3 * 16u + BCOLLATION_SIZE);
  // The index counts segments through all keys: 0 and 1 belong to key 0, and 2 is the one segment
  // of key 1. The two flag bytes are joined low byte first.
  const auto flags = [&](std::size_t seg) {
    return spec[BSPEC_FILE_SIZE + BSPEC_SEGMENT_SIZE * seg + BSEG_FLAGS] |
           spec[BSPEC_FILE_SIZE + BSPEC_SEGMENT_SIZE * seg + BSEG_FLAGS + 1] << 8;
  };
  // The mask holds the flags that could be confused, and the comparison is with the exact result.
  // "any" must give BKEY_MANUAL_NULL without BKEY_NULL, on both segments of the key, while
  // BKEY_ALT_COLLATION may appear on the second one alone.
  EXPECT_EQ(flags(0) & (BKEY_MANUAL_NULL | BKEY_NULL | BKEY_ALT_COLLATION), BKEY_MANUAL_NULL);
  EXPECT_EQ(flags(1) & (BKEY_MANUAL_NULL | BKEY_NULL | BKEY_ALT_COLLATION), BKEY_MANUAL_NULL | BKEY_ALT_COLLATION);
  // "all" is the other flag, and the two must not be set together.
  EXPECT_EQ(flags(2) & (BKEY_MANUAL_NULL | BKEY_NULL), BKEY_NULL);
  // Each segment has its own null byte: 32 in the first block and 255 in the third, which starts
  // two segment blocks further on.
  EXPECT_EQ(spec[BSPEC_FILE_SIZE + BSEG_NULL_VALUE], 32);
  EXPECT_EQ(spec[BSPEC_FILE_SIZE + 2 * BSPEC_SEGMENT_SIZE + BSEG_NULL_VALUE], 255);
  // The sequence follows the last segment block, at 16 + 3 * 16 = 64 with the sizes checked above.
  // Its parts are then found by adding their offsets to this.
  const std::size_t acs = BSPEC_FILE_SIZE + 3 * BSPEC_SEGMENT_SIZE;
  EXPECT_EQ(spec[acs], BCOLLATION_SIGNATURE);
  // The name fills 8 bytes, padded with zeros. The expected string is built with its length, as it
  // would otherwise stop at the first zero and hold 5 characters.
  EXPECT_EQ(std::string(spec.begin() + acs + BCOLLATION_NAME, spec.begin() + acs + BCOLLATION_WEIGHTS),
            std::string("UPPER\0\0\0", 8));
  // The weights are indexed by byte value. Giving 'a' the weight of 'A' makes the two sort as
  // equal, and the next check does the same for a letter outside ASCII.
  EXPECT_EQ(spec[acs + BCOLLATION_WEIGHTS + 'a'], 'A');
  EXPECT_EQ(spec[acs + BCOLLATION_WEIGHTS + 0xE9], 0xC9) << "e acute weighs as E acute";
  EXPECT_TRUE(ParseStat(spec).layout.SameLayout(d));
  Description other = d;
  // Changing this one weight makes 'a' and 'A' differ, so the sequence is no longer the built-in
  // one. It must then fail the layout comparison and can't be written by its short name; the round
  // trip below needs all its weights.
  other.collating->weights['a'] = 'a';
  EXPECT_FALSE(ParseStat(spec).layout.SameLayout(other)) << "the weights are part of the layout";
  EXPECT_EQ(ParseDescription(DescriptionToJson(other)), other) << "an own sequence is written out whole";
}

// Checks the spec against plain byte offsets, not against ParseStat, so a mistake made alike in
// writing and reading would still show here.
TEST(FileSpec, LaysOutTheCompanyKeys) {
  const std::vector<uint8_t> spec = BuildFileSpec(ParseDescriptionText(kCompany));
  ASSERT_EQ(spec.size(), 16u + 2 * 16u);
  // The file block opens with three 16-bit numbers: the record length 120, the page size 512 and
  // the number of keys 2.
  EXPECT_EQ(spec[0] | spec[1] << 8, 120);
  EXPECT_EQ(spec[2] | spec[3] << 8, 512);
  EXPECT_EQ(spec[4] | spec[5] << 8, 2);
  // 16 bytes of file block and 16 for the one segment of key 0 put key 1 at byte 32.
  const uint8_t *key1 = spec.data() + 32;
  EXPECT_EQ(key1[0] | key1[1] << 8, 7);  // 1-based position
  EXPECT_EQ(key1[2] | key1[3] << 8, 26);
  // Compared for equality, so a stray flag fails too. BKEY_SEGMENTED must be absent, since this
  // key has one segment, and BKEY_EXTENDED_TYPE goes with the type byte checked next.
  EXPECT_EQ(key1[4] | key1[5] << 8, BKEY_DUPLICATES | BKEY_MODIFIABLE | BKEY_EXTENDED_TYPE |
                                        BKEY_CASE_INSENSITIVE);
  EXPECT_EQ(key1[10], BTYPE_LSTRING);
}

// The spec is turned into a stat answer by filling in counts, which a spec leaves at 0. The layout
// must come back unchanged and the counts must land in their own members.
TEST(FileSpec, StatAnswerGivesBackTheLayout) {
  // Segmented key: the flag on every segment but the last, key flags on all.
  const Description d = ParseDescriptionText(R"({"record_length": 30, "page_size": 1024, "keys": [
      {"segments": [{"offset": 0, "length": 4, "type": "autoincrement"}]},
      {"duplicates": true, "segments": [
          {"offset": 4, "length": 10, "type": "zstring", "descending": true},
          {"offset": 14, "length": 2, "type": "unsigned"}]}]})");
  std::vector<uint8_t> spec = BuildFileSpec(d);
  // With 16-byte blocks, key 0 has the segment at 16, and key 1 has those at 32 and 48. Adding 4
  // gives the low flag byte: byte 36 is key 1's first segment and must say that another follows,
  // byte 52 is its last and must not.
  EXPECT_EQ(spec[16 + 16 + 4] & BKEY_SEGMENTED, BKEY_SEGMENTED);
  EXPECT_EQ(spec[16 + 32 + 4] & BKEY_SEGMENTED, 0);
  // Duplicates belong to the key as a whole, yet the flag has to be repeated on the last segment
  // too.
  EXPECT_EQ(spec[16 + 32 + 4] & BKEY_DUPLICATES, BKEY_DUPLICATES);
  spec[6] = 7;           // record count
  // The count is put into the first segment block of key 1, at 32 + 6 = 38. Just the low byte is
  // set, as the bytes above it are still 0.
  spec[16 + 16 + 6] = 3;  // distinct values of key 1
  const FileStat stat = ParseStat(spec);
  EXPECT_TRUE(stat.layout.SameLayout(d));
  EXPECT_EQ(stat.record_count, 7u);
  // One entry for each key, not for each segment: three segments give two counts, 0 for the
  // untouched key 0 and 3 for key 1.
  EXPECT_EQ(stat.distinct_values, (std::vector<uint32_t>{0, 3}));
}

}  // namespace
}  // namespace korvo::tool
