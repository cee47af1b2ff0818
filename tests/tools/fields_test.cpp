/*
 * Checks how text becomes the bytes of a record's field and back again, and how UTF-8 maps to the
 * Windows-1252 bytes that the narrow text fields hold. Rows of accepted values go through one test
 * body, which stores the text in a guarded record, compares the bytes, then loads the field from
 * that same record. Rows of refused values go through others, which expect a ValueError with an
 * exact message. A new case is normally just a new row, with small helpers building the field's
 * description.
 */
#include "cp1252.h"
#include "errors.h"
#include "fields.h"

#include <gtest/gtest.h>

namespace korvo::tool {
namespace {

TEST(Cp1252, EveryByteSurvivesTheTripThroughUtf8) {
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // All 256 values must come back, including those Windows-1252 assigns no character, such as
  // 0x81, so the conversion has to give these a reversible form too.
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
  // The round trip would also hold if both directions shared the same wrong table; fixed UTF-8
  // bytes rule that out.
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
    // Reached only if nothing was thrown. An exception of another type passes the catch below and
    // gtest reports it as a failure.
    FAIL() << "accepted";
  } catch (const ValueError &e) {
    // Wrapping what() in a std::string makes this compare characters; two char pointers would be
    // compared by address.
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// Positions in the messages count from 1 and name the byte where the bad sequence starts: in
// "a\xE9z" the byte E9 opens a sequence that 'z' cannot continue, so byte 2 is reported. Valid
// UTF-8 outside Windows-1252 is told by its character instead.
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
  // This may differ from the text put in: trailing spaces go, "13:45:07" gains ".00", and an empty
  // integer comes back as "0".
  std::string exported;        // what export makes of them
  // What StoreField must return: true if characters were dropped for want of room, as when "abcd"
  // goes into a string of 3 bytes. Rows that leave it out expect false.
  bool cut = false;
  friend void PrintTo(const Stored &p, std::ostream *os) {
    *os << FieldTypeName(p.field.type) << " \"" << p.text << "\"";
  }
};

class FieldStore : public testing::TestWithParam<Stored> {};

TEST_P(FieldStore, BytesAndBack) {
  const Stored &p = GetParam();
  // The filler shows both a write past the end and a byte of the field left unwritten. An integer
  // of 2 bytes at offset 1 gets a record of 5: the field is bytes 1 and 2, and byte 3 must still
  // be 0xEE.
  std::vector<uint8_t> record(p.field.offset + p.field.size + 2, 0xEE);
  EXPECT_EQ(StoreField(p.field, p.text, record), p.cut);
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + p.field.offset,
                                 record.begin() + p.field.offset + p.field.size),
            p.bytes);
  EXPECT_EQ(record[p.field.offset + p.field.size], 0xEE) << "wrote past the field";
  EXPECT_EQ(LoadField(p.field, record), p.exported);
}

// The offset is 1, not 0, so code that ignored it would put the value in the wrong place and fail
// the comparison.
FieldDesc F(FieldType type, uint16_t size) { return {"F", 1, size, type, 0, {}}; }

// Whole numbers are stored low byte first: 258 is 0x0102, hence 2, 1, 0, 0. An lstring spends its
// first byte on the length and a zstring its last on the zero, so either holds 3 characters in 4
// bytes. Length is counted after conversion: "\xC3\xA9t\xC3\xA9" is 5 bytes of UTF-8 but has
// length 3.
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

// The scale is the number of digits after the point, which the stored bytes do not show. A decimal
// packs two digits to a byte, with the sign in the last half byte: -12.3 at scale 2 in 3 bytes
// becomes the digits 01230 and a D for minus, so 01 23 0D. A numeric uses a byte for each digit
// and merges the sign into the last, so -12.5 at scale 1 ends in 'N', a negative 5; a numericsts
// gives the sign a byte of its own.
FieldDesc Scaled(FieldType type, uint16_t size, uint8_t scale) {
  FieldDesc f = F(type, size);
  f.scale = scale;
  return f;
}

// The types past whole numbers and text; "0x..." stands for bytes that
// the type's text does not give back.
INSTANTIATE_TEST_SUITE_P(
    Typed, FieldStore,
    testing::Values(
        Stored{F(FieldType::Float, 4), "0.1", {0xCD, 0xCC, 0xCC, 0x3D}, "0.1"},
        Stored{F(FieldType::Float, 8), "-1e30", {0xEA, 0x8C, 0xA0, 0x39, 0x59, 0x3E, 0x29, 0xC6}, "-1e+30"},
        Stored{F(FieldType::Float, 8), "", std::vector<uint8_t>(8, 0), "0"},
        Stored{F(FieldType::Float, 8), "-0", {0, 0, 0, 0, 0, 0, 0, 0x80}, "-0"},
        Stored{F(FieldType::Float, 4), "inf", {0, 0, 0x80, 0x7F}, "inf"},
        Stored{F(FieldType::Float, 8), "nan", {0, 0, 0, 0, 0, 0, 0xF8, 0x7F}, "nan"},
        Stored{F(FieldType::Float, 4), "0x0100807F", {1, 0, 0x80, 0x7F}, "0x0100807f"},  // a NaN's payload
        Stored{F(FieldType::Bfloat, 4), "3", {0, 0, 0x40, 0x82}, "3"},
        Stored{F(FieldType::Bfloat, 4), "-0.5", {0, 0, 0x80, 0x80}, "-0.5"},
        Stored{F(FieldType::Bfloat, 8), "", std::vector<uint8_t>(8, 0), "0"},
        Stored{F(FieldType::Date, 4), "2024-02-29", {29, 2, 0xE8, 0x07}, "2024-02-29"},
        Stored{F(FieldType::Date, 4), "", {0, 0, 0, 0}, ""},
        Stored{F(FieldType::Date, 4), "0x0d0de807", {13, 13, 0xE8, 0x07}, "0x0d0de807"},  // month 13
        Stored{F(FieldType::Time, 4), "13:45:07.25", {25, 7, 45, 13}, "13:45:07.25"},
        Stored{F(FieldType::Time, 4), "13:45:07", {0, 7, 45, 13}, "13:45:07.00"},
        Stored{Scaled(FieldType::Decimal, 3, 2), "-12.3", {0x01, 0x23, 0x0D}, "-12.30"},
        Stored{Scaled(FieldType::Decimal, 3, 2), "0", {0x00, 0x00, 0x0C}, "0.00"},
        Stored{Scaled(FieldType::Decimal, 3, 2), "", {0, 0, 0}, ""},
        Stored{Scaled(FieldType::Decimal, 3, 2), "0x00012f", {0x00, 0x01, 0x2F}, "0x00012f"},  // sign 0xF
        Stored{Scaled(FieldType::Decimal, 1, 1), "-.5", {0x5D}, "-0.5"},
        Stored{Scaled(FieldType::Money, 8, 4), "123456789.0001", {0x00, 0x12, 0x34, 0x56, 0x78, 0x90, 0x00, 0x1C},
               "123456789.0001"},
        Stored{Scaled(FieldType::Numeric, 5, 1), "-12.5", {'0', '0', '1', '2', 'N'}, "-12.5"},
        Stored{Scaled(FieldType::Numeric, 5, 1), "-0", {'0', '0', '0', '0', '}'}, "-0.0"},
        Stored{Scaled(FieldType::Numeric, 5, 0), "7", {'0', '0', '0', '0', '7'}, "7"},
        Stored{Scaled(FieldType::Numeric, 3, 0), "", {'0', '0', '0'}, "0"},
        Stored{Scaled(FieldType::NumericSts, 5, 2), "-1.5", {'0', '1', '5', '0', '-'}, "-1.50"},
        Stored{Scaled(FieldType::NumericSts, 5, 2), "", {'0', '0', '0', '0', '+'}, "0.00"},
        Stored{F(FieldType::Logical, 1), "true", {1}, "true"},
        Stored{F(FieldType::Logical, 2), "false", {0, 0}, "false"},
        Stored{F(FieldType::Logical, 1), "0x02", {2}, "0x02"},
        Stored{F(FieldType::Currency, 8), "-1.25", {0x2C, 0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "-1.2500"},
        Stored{F(FieldType::Currency, 8), "922337203685477.5807", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
               "922337203685477.5807"},
        Stored{F(FieldType::Currency, 8), "-922337203685477.5808", {0, 0, 0, 0, 0, 0, 0, 0x80},
               "-922337203685477.5808"},
        Stored{F(FieldType::Timestamp, 8), "2024-02-29T13:45:00.1234567Z", {0x87, 0x6C, 0xBF, 0x9F, 0x2C, 0x39, 0xDC, 0x08},
               "2024-02-29T13:45:00.1234567Z"},
        Stored{F(FieldType::Timestamp, 8), "", std::vector<uint8_t>(8, 0), "0001-01-01T00:00:00.0000000Z"},
        Stored{F(FieldType::Timestamp, 8), "0xffffffffffffffff", std::vector<uint8_t>(8, 0xFF), "0xffffffffffffffff"},
        Stored{F(FieldType::Wstring, 8), "a\xC3\xA9", {'a', 0, 0xE9, 0, ' ', 0, ' ', 0}, "a\xC3\xA9"},
        Stored{F(FieldType::Wstring, 8), "\xF0\x9F\x98\x80", {0x3D, 0xD8, 0x00, 0xDE, ' ', 0, ' ', 0},
               "\xF0\x9F\x98\x80"},
        Stored{F(FieldType::Wstring, 8), "abcde", {'a', 0, 'b', 0, 'c', 0, 'd', 0}, "abcd", true},
        Stored{F(FieldType::Wstring, 4), "a\xF0\x9F\x98\x80", {'a', 0, ' ', 0}, "a", true},  // no half pair
        Stored{F(FieldType::Wzstring, 6), "ab", {'a', 0, 'b', 0, 0, 0}, "ab"},
        Stored{F(FieldType::Wzstring, 6), "abc", {'a', 0, 'b', 0, 0, 0}, "ab", true},
        Stored{F(FieldType::Guid, 16), "00112233-4455-6677-8899-AABBCCDDEEFF",
               {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF},
               "00112233-4455-6677-8899-aabbccddeeff"},
        Stored{F(FieldType::Guid, 16), "", std::vector<uint8_t>(16, 0), "00000000-0000-0000-0000-000000000000"}));

TEST(FieldLoad, TrustsNoLengthByteBeyondTheField) {
  const FieldDesc field{"F", 0, 4, FieldType::Lstring, 0, {}};
  // Built by hand, with a length of 200 in a field that has room for 3 characters. The load must
  // stop at the field's end; 'X' belongs to whatever follows, and 200 would run past the record.
  const std::vector<uint8_t> record = {200, 'a', 'b', 'c', 'X'};
  EXPECT_EQ(LoadField(field, record), "abc");
  // Likewise without a closing zero: the field's size ends the text.
  const FieldDesc z{"Z", 0, 3, FieldType::Zstring, 0, {}};
  EXPECT_EQ(LoadField(z, std::vector<uint8_t>{'a', 'b', 'c', 'd'}), "abc");
}

struct Refused {
  FieldDesc field;
  // A std::string, since some rows hold a zero byte within the text, where a char pointer would
  // end too early.
  std::string text;
  const char *message;
  friend void PrintTo(const Refused &p, std::ostream *os) { *os << p.message; }
};

class FieldRefuses : public testing::TestWithParam<Refused> {};

TEST_P(FieldRefuses, WithAReason) {
  std::vector<uint8_t> record(GetParam().field.offset + GetParam().field.size, 0);
  try {
    StoreField(GetParam().field, GetParam().text, record);
    FAIL() << "accepted " << GetParam().text;
  } catch (const ValueError &e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// Text that is too long is cut, but a number that does not fit is refused, and surplus decimals
// are not rounded: "1.234" fails at scale 2. A decimal of 2 bytes has 3 digits, so scale 2 leaves
// 1 before the point and "12.5" is too wide. Currency is a signed 64-bit count of ten-thousandths,
// which puts its highest value at 922337203685477.5807; the row one step above it must fail.
// Leading spaces are not skipped either.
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
        Refused{F(FieldType::Zstring, 6), std::string("a\0b", 3), "a zstring cannot hold the character U+0000"},
        Refused{F(FieldType::Float, 4), "1e39", "\"1e39\" is out of range for a float of 4 bytes"},
        Refused{F(FieldType::Float, 8), "1.5x", "\"1.5x\" is not a number"},
        Refused{F(FieldType::Bfloat, 4), "1e39", "\"1e39\" is out of range for a bfloat"},
        Refused{F(FieldType::Date, 4), "2023-02-29", "\"2023-02-29\" is not a date (YYYY-MM-DD)"},
        Refused{F(FieldType::Date, 4), "0x0102", "\"0x0102\" is 2 bytes, the field 4"},
        Refused{F(FieldType::Time, 4), "24:00:00.00", "\"24:00:00.00\" is not a time (HH:MM:SS.hh)"},
        Refused{Scaled(FieldType::Decimal, 2, 2), "12.5", "\"12.5\" does not fit: the field holds 1 digit before the point"},
        Refused{Scaled(FieldType::Decimal, 3, 2), "1.234", "\"1.234\" has 3 digits after the point; the field has 2"},
        Refused{Scaled(FieldType::Money, 3, 2), "1,5", "\"1,5\" is not a decimal number"},
        Refused{Scaled(FieldType::Numeric, 3, 0), "1000", "\"1000\" does not fit: the field holds 3 digits before the point"},
        Refused{Scaled(FieldType::NumericSts, 3, 0), "+1", "\"+1\" is not a decimal number"},
        Refused{F(FieldType::Logical, 1), "yes", "\"yes\" is not true or false"},
        Refused{F(FieldType::Currency, 8), "922337203685477.5808",
                "\"922337203685477.5808\" is out of range (-922337203685477.5808 to 922337203685477.5807)"},
        Refused{F(FieldType::Timestamp, 8), "2024-01-01 10:00:00Z",
                "\"2024-01-01 10:00:00Z\" is not a time in UTC (YYYY-MM-DDTHH:MM:SS.fffffffZ)"},
        Refused{F(FieldType::Guid, 16), "00112233-4455-6677-8899-aabbccddeeg0",
                "\"00112233-4455-6677-8899-aabbccddeeg0\" is not a GUID (8-4-4-4-12 hexadecimal digits)"},
        Refused{F(FieldType::Wzstring, 6), std::string("a\0", 2), "a wzstring cannot hold the character U+0000"}));

}  // namespace
}  // namespace korvo::tool
