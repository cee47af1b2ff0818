// Files of variable-length records through the commands: the variable part
// moves as one more CSV column and as each record's own length in the
// unformatted form, and whatever is refused names its line and stores
// nothing.
#include "korvo_fixture.h"

#include <korvo/btrcall.h>

namespace korvo::tool {
namespace {

// 16 fixed bytes: a unique code and a count; then the variable part.
std::string VariableJson(const char *kind) {
  // Code takes bytes 0 to 5 and Qty bytes 6 to 9, so bytes 10 to 15 belong to no field. The key
  // does not ask for duplicates, which the duplicate_key case below relies on. The kind is pasted
  // in as the type of the variable part, "text" or "bytes".
  return std::string(R"({"record_length": 16,
    "keys": [{"segments": [{"offset": 0, "length": 6, "type": "lstring"}]}],
    "fields": [{"name": "Code", "offset": 0, "size": 6, "type": "lstring"},
               {"name": "Qty", "offset": 6, "size": 4, "type": "integer"}],
    "variable": {"name": "Notes", "type": ")") + kind + R"("}})";
}

// The room left after the 16 fixed bytes; the expected messages below spell it out as 63984, and
// the whole record as 64000.
constexpr std::size_t kMostVariable = KORVO_MAX_RECORD_LENGTH - 16;

// A cell as export writes it: quoted only when it must be.
std::string Cell(const std::string &text) {
  // A quoted cell doubles its inner quotes, so a,"b" becomes "a,""b""".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Every character of Windows-1252, as UTF-8: the bytes 0x01 to 0xFF and the
// zero byte, which a variable part may hold like any other.
std::string EveryCodePageCharacter() {
  // Code points for the bytes 0x80 to 0x9F, indexed by the byte less 0x80. Every other byte has
  // the code point of its own number.
  static const char32_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                                     0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                                     0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
  std::string utf8;
  for (unsigned b = 0; b < 256; ++b) {
    // Byte 0x80 gives 0x20AC, which takes the three-byte branch and comes out as E2 82 AC. No code
    // point here exceeds 0xFFFF, so a four-byte form is not needed.
    const char32_t c = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b;
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

// Each repeat adds 512 digits for 256 bytes. The digits are lower case because the tests compare
// the export with this text exactly.
std::string EveryByteInHex(std::size_t repeat) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t r = 0; r < repeat; ++r)
    for (unsigned b = 0; b < 256; ++b) hex += {kDigits[b >> 4], kDigits[b & 15]};
  return hex;
}

struct VariableTrip {
  const char *name;
  const char *kind;
  // The codes are made from the index as C0, C1 and so on. Keep to ten notes at most: C10 sorts
  // before C2 as text, so the rows would no longer be in key order.
  std::vector<std::string> notes;  // one record each, in key order
  friend void PrintTo(const VariableTrip &p, std::ostream *os) { *os << p.name; }
};

class VariableRoundTrip : public KorvoTest, public testing::WithParamInterface<VariableTrip> {
 protected:
  std::string Csv() const {
    std::string csv = "Code,Qty,Notes\r\n";
    for (std::size_t i = 0; i < GetParam().notes.size(); ++i)
      csv += "C" + std::to_string(i) + "," + std::to_string(i * 7) + "," + Cell(GetParam().notes[i]) + "\r\n";
    return csv;
  }
};

// create -> import -> export and save -> load into a new file -> save,
// export, and copy: the same records, the same bytes.
TEST_P(VariableRoundTrip, ImportExportSaveLoadAndCopyKeepEveryByte) {
  const std::string json = VariableJson(GetParam().kind);
  const std::string file = Create("v.btr", json);
  const std::string csv = Csv();
  Outcome o = Run({"import", file, Write("in.csv", csv)});
  ASSERT_EQ(o.code, 0) << o.err;
  // The later steps compare with the same CSV, so a mismatch here ends the test.
  ASSERT_EQ(Export(file), csv);

  const std::string saved = Path("v.dat");
  ASSERT_EQ(Run({"save", file, saved}).code, 0);
  const std::string loaded = Create("loaded.btr", json);
  o = Run({"load", loaded, saved});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(Export(loaded), csv);
  // Saving the loaded file again compares the stored records themselves, each with its length,
  // where the CSV shows only the named fields.
  ASSERT_EQ(Run({"save", loaded, Path("again.dat")}).code, 0);
  EXPECT_EQ(Read(Path("again.dat")), Read(saved));

  o = Run({"copy", file, Path("copy.btr")});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(Export(Path("copy.btr")), csv);
  o = Run({"check", Path("copy.btr")});
  EXPECT_EQ(o.code, 0) << o.err;
}

// The middle text note needs quoting to survive the CSV, and the short bytes note holds the Ctrl-Z
// and CR LF that also frame the saved form. The longest text fills a record exactly; the longest
// bytes note is 63984 / 256 = 249 whole repeats, or 63744 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, VariableRoundTrip,
    testing::Values(
        VariableTrip{"text_empty_short_long", "text", {"", "a, \"quoted\"\r\nline", std::string(kMostVariable, 'x')}},
        VariableTrip{"text_every_code_page_character", "text", {EveryCodePageCharacter(), "\xE2\x82\xAC"}},
        VariableTrip{"bytes_empty_short_long", "bytes", {"", "00ff1a0d0a", EveryByteInHex(kMostVariable / 256)}}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(KorvoTest, ImportWithoutTheVariableColumnStoresAnEmptyVariablePart) {
  const std::string file = Create("v.btr", VariableJson("bytes"));
  // The header puts Qty before Code, so columns must be matched by name; the export returns them
  // in the description's order.
  ASSERT_EQ(Run({"import", file, "-"}, "Qty,Code\n3,A\n").code, 0);
  EXPECT_EQ(Export(file), "Code,Qty,Notes\r\nA,3,\r\n");
  ASSERT_EQ(Run({"save", file, Path("v.dat")}).code, 0);
  EXPECT_EQ(Read(Path("v.dat")).substr(0, 3), "16,") << "the fixed part alone";
}

struct VariableRefusal {
  const char *name;
  const char *kind;
  std::string csv;
  std::string message;  // after "korvo: <source>"
  friend void PrintTo(const VariableRefusal &p, std::ostream *os) { *os << p.name; }
};

class VariableImportRefuses : public KorvoTest, public testing::WithParamInterface<VariableRefusal> {};

TEST_P(VariableImportRefuses, NamingTheLineAndStoringNothing) {
  const std::string file = Create("v.btr", VariableJson(GetParam().kind));
  const std::string source = Write("in.csv", GetParam().csv);
  const Outcome o = Run({"import", file, source});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "korvo: " + source + GetParam().message + "\n");
  // Several cases have a good row ahead of the bad one, so a bare header shows that the earlier
  // row was not kept either.
  EXPECT_EQ(Export(file), "Code,Qty,Notes\r\n");
}

// The too-long cases go one byte over the limit: 63985 bytes, written as twice as many hexadecimal
// digits for the bytes kind. In duplicate_key the file starts empty, so the clash is between two
// rows of the same import.
INSTANTIATE_TEST_SUITE_P(
    Table, VariableImportRefuses,
    testing::Values(
        VariableRefusal{"odd_hex", "bytes", "Code,Notes\nA,00\nB,abc\n",
                        ":3: Notes: an odd number of hexadecimal digits (3): each byte is two"},
        VariableRefusal{"not_hex", "bytes", "Code,Notes\nA,zz\n", ":2: Notes: character 1 is not a hexadecimal digit"},
        VariableRefusal{"bytes_too_long", "bytes", "Code,Notes\nA,\nB," + std::string(2 * (kMostVariable + 1), 'a') + "\n",
                        ":3: Notes: 63985 bytes, but a record holds at most 63984 after its fixed 16"},
        VariableRefusal{"text_too_long", "text", "Code,Notes\nA," + std::string(kMostVariable + 1, 'y') + "\n",
                        ":2: Notes: 63985 bytes, but a record holds at most 63984 after its fixed 16"},
        VariableRefusal{"text_outside_the_code_page", "text", "Code,Notes\nA,ok\nB,\xE2\x98\x83\n",
                        ":3: Notes: the character U+2603 (\"\xE2\x98\x83\") is not in Windows-1252"},
        VariableRefusal{"duplicate_key", "text", "Code,Notes\nA,one\nA,two\n", ":3: Code: duplicate key \"A\""}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(KorvoTest, LoadRefusesARecordOutsideTheLengthsAVariableFileTakes) {
  const std::string file = Create("v.btr", VariableJson("bytes"));
  const std::string fixed(16, '\0');
  // This record takes 3 + 16 + 2 = 21 bytes, which is why the bad one after it is reported at
  // offset 21.
  const std::string good = "16," + fixed + "\r\n";
  // One byte below the shortest record and one above the longest. Both rounds use the same file,
  // so it must still be empty after the first.
  for (const auto &[bad, message] :
       {std::pair{"15," + fixed.substr(1) + "\r\n", "a record of 15 bytes, but the file's records are 16 to 64000 bytes"},
        std::pair{"64001," + std::string(64001, 'z') + "\r\n",
                  "a record of 64001 bytes, but the file's records are 16 to 64000 bytes"}}) {
    const std::string in = Write("in.dat", good + bad + "\x1A");
    const Outcome o = Run({"load", file, in});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "korvo: " + in + ": record 2 at byte offset 21: " + message + "\n");
    EXPECT_EQ(Export(file), "Code,Qty,Notes\r\n");
  }
}

TEST_F(KorvoTest, StatAndDescribeShowTheVariablePart) {
  const std::string file = Create("v.btr", VariableJson("text"));
  const std::string stat = Run({"stat", file}).out;
  EXPECT_NE(stat.find("variable-length: a variable part after the 16 fixed bytes, up to 64000 bytes in all\n"),
            std::string::npos)
      << stat;
  // Both values are checked, so a flag that never changes cannot pass.
  EXPECT_NE(Run({"stat", file, "--json"}).out.find("\"variable_length\": true"), std::string::npos);
  EXPECT_NE(Run({"stat", Create("c.btr", kCompanyJson), "--json"}).out.find("\"variable_length\": false"),
            std::string::npos);

  const Outcome described = Run({"describe", file});
  ASSERT_EQ(described.code, 0) << described.err;
  EXPECT_NE(described.out.find("\"variable\": {\n    \"name\": \"Notes\",\n    \"type\": \"text\"\n  }"),
            std::string::npos)
      << described.out;
  // The description must be accepted by create as it was printed. Both files are empty and differ
  // in name, so the stat texts can match only if the path is not part of them.
  const std::string again = Create("again.btr", described.out);
  EXPECT_EQ(Run({"describe", again}).out, described.out);
  EXPECT_EQ(Run({"stat", again}).out, stat);
}

}  // namespace
}  // namespace korvo::tool
