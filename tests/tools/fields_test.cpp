#include "cp1252.h"
#include "errors.h"
#include "fields.h"

#include <gtest/gtest.h>

namespace korvo::tool {
namespace {

TEST(Cp1252, EveryByteSurvivesTheTripThroughUtf8) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
  EXPECT_EQ(Cp1252ToUtf8("\x80\xE9\x9F"), "\xE2\x82\xAC\xC3\xA9\xC5\xB8");  // euro, e acute, Y diaeresis
}

struct BadText {
  std::string utf8;
  const char *message;
  friend void PrintTo(const BadText &p, std::ostream *os) { *os << p.message; }
};

class Utf8Refused : public testing::TestWithParam<BadText> {};

TEST_P(Utf8Refused, WithAReason) {
  try {
    Utf8ToCp1252(GetParam().utf8);
    FAIL() << "accepted";
  } catch (const ValueError &e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Refused,
    testing::Values(BadText{"ab\xE4\xB8\xAD", "the character U+4E2D (\"\xE4\xB8\xAD\") is not in Windows-1252"},
                    BadText{"\xF0\x9F\x98\x80", "the character U+1F600 (\"\xF0\x9F\x98\x80\") is not in Windows-1252"},
                    BadText{"a\xE9z", "not valid UTF-8 (byte 2)"},   // Latin-1, not UTF-8
                    BadText{"\xC3", "not valid UTF-8 (byte 1)"},     // cut short
                    BadText{"\xC0\xA9", "not valid UTF-8 (byte 1)"}, // overlong
                    BadText{"\xED\xA0\x80", "not valid UTF-8 (byte 1)"}));  // surrogate

struct Stored {
  FieldDesc field;
  std::string text;
  std::vector<uint8_t> bytes;  // the field's bytes afterwards
  std::string exported;        // what export makes of them
  bool cut = false;
  friend void PrintTo(const Stored &p, std::ostream *os) {
    *os << FieldTypeName(p.field.type) << " \"" << p.text << "\"";
  }
};

class FieldStore : public testing::TestWithParam<Stored> {};

TEST_P(FieldStore, BytesAndBack) {
  const Stored &p = GetParam();
  std::vector<uint8_t> record(p.field.offset + p.field.size + 2, 0xEE);
  EXPECT_EQ(StoreField(p.field, p.text, record), p.cut);
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + p.field.offset,
                                 record.begin() + p.field.offset + p.field.size),
            p.bytes);
  EXPECT_EQ(record[p.field.offset + p.field.size], 0xEE) << "wrote past the field";
  EXPECT_EQ(LoadField(p.field, record), p.exported);
}

FieldDesc F(FieldType type, uint16_t size) { return {"F", 1, size, type}; }

INSTANTIATE_TEST_SUITE_P(
    Table, FieldStore,
    testing::Values(
        Stored{F(FieldType::Lstring, 6), "C0012", {5, 'C', '0', '0', '1', '2'}, "C0012"},
        Stored{F(FieldType::Lstring, 4), "caf\xC3\xA9", {3, 'c', 'a', 'f'}, "caf", true},
        Stored{F(FieldType::Lstring, 5), "\xC3\xA9t\xC3\xA9", {3, 0xE9, 't', 0xE9, 0}, "\xC3\xA9t\xC3\xA9"},
        Stored{F(FieldType::Lstring, 3), "", {0, 0, 0}, ""},
        Stored{F(FieldType::String, 5), "ab", {'a', 'b', 0, 0, 0}, "ab"},
        Stored{F(FieldType::String, 3), "abcd", {'a', 'b', 'c'}, "abc", true},
        Stored{F(FieldType::String, 5), "a b  ", {'a', ' ', 'b', ' ', ' '}, "a b"},
        Stored{F(FieldType::Zstring, 4), "abc", {'a', 'b', 'c', 0}, "abc"},
        Stored{F(FieldType::Zstring, 4), "abcd", {'a', 'b', 'c', 0}, "abc", true},
        Stored{F(FieldType::Integer, 2), "-2", {0xFE, 0xFF}, "-2"},
        Stored{F(FieldType::Integer, 1), "-128", {0x80}, "-128"},
        Stored{F(FieldType::Integer, 4), "", {0, 0, 0, 0}, "0"},
        Stored{F(FieldType::Integer, 8), "-9223372036854775808", {0, 0, 0, 0, 0, 0, 0, 0x80},
               "-9223372036854775808"},
        Stored{F(FieldType::Unsigned, 2), "65535", {0xFF, 0xFF}, "65535"},
        Stored{F(FieldType::Unsigned, 8), "18446744073709551615",
               {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "18446744073709551615"},
        Stored{F(FieldType::Autoincrement, 4), "0", {0, 0, 0, 0}, "0"},
        Stored{F(FieldType::Autoincrement, 4), "258", {2, 1, 0, 0}, "258"}));

TEST(FieldLoad, TrustsNoLengthByteBeyondTheField) {
  const FieldDesc field{"F", 0, 4, FieldType::Lstring};
  const std::vector<uint8_t> record = {200, 'a', 'b', 'c', 'X'};
  EXPECT_EQ(LoadField(field, record), "abc");
  const FieldDesc z{"Z", 0, 3, FieldType::Zstring};
  EXPECT_EQ(LoadField(z, std::vector<uint8_t>{'a', 'b', 'c', 'd'}), "abc");
}

struct Refused {
  FieldDesc field;
  std::string text;
  const char *message;
  friend void PrintTo(const Refused &p, std::ostream *os) { *os << p.message; }
};

class FieldRefuses : public testing::TestWithParam<Refused> {};

TEST_P(FieldRefuses, WithAReason) {
  std::vector<uint8_t> record(16, 0);
  try {
    StoreField(GetParam().field, GetParam().text, record);
    FAIL() << "accepted " << GetParam().text;
  } catch (const ValueError &e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FieldRefuses,
    testing::Values(
        Refused{F(FieldType::Integer, 1), "128", "128 is out of range (-128 to 127)"},
        Refused{F(FieldType::Integer, 2), "-32769", "-32769 is out of range (-32768 to 32767)"},
        Refused{F(FieldType::Integer, 8), "9223372036854775808",
                "9223372036854775808 is out of range (-9223372036854775808 to 9223372036854775807)"},
        Refused{F(FieldType::Integer, 4), "12a", "\"12a\" is not a whole number"},
        Refused{F(FieldType::Integer, 4), " 12", "\" 12\" is not a whole number"},
        Refused{F(FieldType::Integer, 4), "1.5", "\"1.5\" is not a whole number"},
        Refused{F(FieldType::Integer, 4), "-", "\"-\" is not a whole number"},
        Refused{F(FieldType::Unsigned, 1), "256", "256 is out of range (0 to 255)"},
        Refused{F(FieldType::Unsigned, 2), "-1", "-1 is out of range (0 to 65535)"},
        Refused{F(FieldType::Lstring, 6), "\xE4\xB8\xAD", "the character U+4E2D (\"\xE4\xB8\xAD\") is not in Windows-1252"},
        Refused{F(FieldType::Zstring, 6), std::string("a\0b", 3), "a zstring cannot hold the character U+0000"}));

}  // namespace
}  // namespace korvo::tool
