/*
 * Checks the conversion between a variable part's bytes and the text cell that shows it, for both
 * kinds of variable. LoadVariablePart goes from bytes to cell and StoreVariablePart goes back, so
 * the first test chains them over all 256 byte values. The table-driven suite then gives
 * StoreVariablePart cells it must refuse with a ValueError.
 */
#include "variable_part.h"

#include "errors.h"

#include <gtest/gtest.h>

namespace korvo::tool {
namespace {

const VariableDesc kText{"Notes", VariableDesc::Kind::Text};
const VariableDesc kBytes{"Blob", VariableDesc::Kind::Bytes};

std::vector<uint8_t> EveryByte() {
  std::vector<uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  return all;
}

TEST(VariablePart, EveryByteSurvivesAsTextAndAsBytes) {
  const std::vector<uint8_t> all = EveryByte();
  for (const VariableDesc &v : {kText, kBytes}) {
    const std::string cell = LoadVariablePart(v, all);
    const std::string back = StoreVariablePart(v, cell);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), all) << v.name;
  }
  EXPECT_EQ(LoadVariablePart(kBytes, std::vector<uint8_t>{0x00, 0xAB, 0x7F}), "00ab7f");
  // Storing takes hex digits in either case, though loading writes lower case. The explicit length
  // 3 keeps the leading zero byte, which would otherwise end the string at once.
  EXPECT_EQ(StoreVariablePart(kBytes, "00AbFf"), std::string("\0\xAB\xFF", 3));
  // Text is read as Windows-1252: 0xE9 becomes the two UTF-8 bytes of U+00E9, and 0x80 the three
  // bytes of the euro sign, U+20AC.
  EXPECT_EQ(LoadVariablePart(kText, std::vector<uint8_t>{'C', 'a', 'f', 0xE9, 0x80}), "Caf\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(StoreVariablePart(kText, ""), "");
  EXPECT_EQ(StoreVariablePart(kBytes, ""), "");
}

struct BadCell {
  const char *name;
  VariableDesc variable;
  const char *cell;
  const char *message;
  friend void PrintTo(const BadCell &p, std::ostream *os) { *os << p.name; }
};

class VariablePartRefuses : public testing::TestWithParam<BadCell> {};

TEST_P(VariablePartRefuses, SayingWhatIsWrong) {
  try {
    StoreVariablePart(GetParam().variable, GetParam().cell);
    FAIL() << "accepted";
  } catch (const ValueError &e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// Positions in the messages count from 1, so the g in 0g is character 2.
INSTANTIATE_TEST_SUITE_P(
    Table, VariablePartRefuses,
    testing::Values(BadCell{"odd_digits", kBytes, "abc", "an odd number of hexadecimal digits (3): each byte is two"},
                    BadCell{"not_hex", kBytes, "0g", "character 2 is not a hexadecimal digit"},
                    BadCell{"prefix", kBytes, "0x41", "character 2 is not a hexadecimal digit"},
                    BadCell{"blank", kBytes, " 41 ", "character 1 is not a hexadecimal digit"},
                    BadCell{"not_in_code_page", kText, "a\xE2\x98\x83",
                            "the character U+2603 (\"\xE2\x98\x83\") is not in Windows-1252"},
                    BadCell{"bad_utf8", kText, "\xC3", "not valid UTF-8 (byte 1)"}),
    [](const auto &test) { return std::string(test.param.name); });

}  // namespace
}  // namespace korvo::tool
