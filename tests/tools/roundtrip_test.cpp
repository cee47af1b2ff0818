// What goes in comes out: CSV through import and export, records through
// save and load, descriptions through describe and create.
#include "korvo_fixture.h"
#include "record_file.h"

#include <korvo/btrcall.h>

#include <array>
#include <nlohmann/json.hpp>

namespace korvo::tool {
namespace {

// Every field type, an autoincrement key and a zstring key with duplicates.
constexpr const char *kAllTypesJson = R"({
  "record_length": 64,
  "keys": [
    {"segments": [{"offset": 0, "length": 4, "type": "autoincrement"}]},
    {"duplicates": true, "segments": [{"offset": 4, "length": 10, "type": "zstring"}]}],
  "fields": [
    {"name": "Id", "offset": 0, "size": 4, "type": "autoincrement"},
    {"name": "Tag", "offset": 4, "size": 10, "type": "zstring"},
    {"name": "Fixed", "offset": 14, "size": 8, "type": "string"},
    {"name": "Count", "offset": 22, "size": 2, "type": "integer"},
    {"name": "Big", "offset": 24, "size": 8, "type": "unsigned"},
    {"name": "Text", "offset": 32, "size": 30, "type": "lstring"}]})";

// One case of the round trip: the description to create the file from and the CSV that must come
// back unchanged.
struct CsvTrip {
  const char *name;
  const char *json;
  std::string csv;  // in key 0 order, written the way export writes
  friend void PrintTo(const CsvTrip &p, std::ostream *os) { *os << p.name; }
};

class ImportExport : public KorvoTest, public testing::WithParamInterface<CsvTrip> {};

// The input serves as the expected output, so each case has to be written just as export writes
// it: CRLF line ends, quotes only where needed, rows in the order of key 0.
TEST_P(ImportExport, GivesBackTheInput) {
  const std::string file = Create("trip.btr", GetParam().json);
  const Outcome o = Run({"import", file, Write("in.csv", GetParam().csv)});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(Export(file), GetParam().csv);
}

// The cells try quoting (commas, doubled quotes, a line break inside a cell), UTF-8, and the
// limits of the types: -32768 and 32767 for two signed bytes, 18446744073709551615 for eight
// unsigned ones. The Ids jump from 2 to 7 to show that given numbers are kept. One e is written
// \x65 because a plain e after \xA9 would be read as a further hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, ImportExport,
    testing::Values(
        CsvTrip{"company", kCompanyJson,
                std::string(kCompanyHeader) +
                    Row({"C0001", "\"Smith, Jones & \"\"Co\"\"\"", "1 Main St", "Caf\xC3\xA9ville",
                         "OH", "43822", "Ren\xC3\xA9\x65 M\xC3\xBCller"}) +
                    Row({"C0002", "\"Two\r\nLines\"", "", "", "", "", "\xE2\x82\xAC uro"}) +
                    Row({"C0003", "Name Twenty-Five Chars Ok", "", "", "", "", ""})},
        CsvTrip{"all_types", kAllTypesJson,
                Row({"Id", "Tag", "Fixed", "Count", "Big", "Text"}) +
                    Row({"1", "alpha", "fix", "-32768", "18446744073709551615", "\"a \"\"quoted\"\" bit\""}) +
                    Row({"2", "", "12345678", "32767", "0", ""}) +
                    Row({"7", "alpha", "", "0", "42", "\"comma, here\""})},
        CsvTrip{"header_only", kCompanyJson, kCompanyHeader}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(KorvoTest, ImportReadsStandardInputAndAColumnSubsetInAnyOrder) {
  const std::string file = Create("c.btr", kCompanyJson);
  const Outcome o = Run({"import", file, "-"}, "Name,Code\nAcme,C9\n");
  ASSERT_EQ(o.code, 0) << o.err;
  // The columns the input does not name come out empty, and those it names in another order land
  // in their own fields.
  EXPECT_EQ(Export(file), std::string(kCompanyHeader) + Row({"C9", "Acme", "", "", "", "", ""}));
}

TEST_F(KorvoTest, ExportFollowsTheChosenKey) {
  const std::string file = Create("c.btr", kCompanyJson);
  ASSERT_EQ(Run({"import", file, "-"}, "Code,Name\nA1,zeta\nA2,Alpha\nA3,beta\n").code, 0);
  const std::string by_name = Export(file, "1");
  // By key 0 the rows would run A1, A2, A3; by name they run A2, A3, A1.
  EXPECT_EQ(by_name, std::string(kCompanyHeader) + Row({"A2", "Alpha", "", "", "", "", ""}) +
                         Row({"A3", "beta", "", "", "", "", ""}) +
                         Row({"A1", "zeta", "", "", "", "", ""}));
}

TEST_F(KorvoTest, EmptyAutoincrementCellsGetNumbered) {
  const std::string file = Create("a.btr", kAllTypesJson);
  // The first empty Id becomes 1, then 5 is given, and the next empty one continues after the
  // highest, so z gets 6 and not 2.
  ASSERT_EQ(Run({"import", file, "-"}, "Id,Tag\n,x\n5,y\n,z\n").code, 0);
  const std::string csv = Export(file);
  // The leading line break ties the match to the start of a row, so a 1 further along in some
  // other cell cannot satisfy it.
  EXPECT_NE(csv.find("\r\n1,x,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\r\n5,y,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\r\n6,z,"), std::string::npos) << csv;
}

TEST_F(KorvoTest, SaveLoadSaveIsByteExact) {
  const std::string file = Create("a.btr", kAllTypesJson);
  // The data holds bytes that could be taken for the format's own: a comma and a line break inside
  // Fixed, and 26 in Big, which is 0x1A, the byte that ends a saved file. Load would break the
  // records if it looked for those bytes instead of going by length.
  ASSERT_EQ(Run({"import", file, "-"},
                "Id,Tag,Fixed,Count,Big,Text\n1,t,\"a,\r\nb\",-1,26,\xC3\xA9\n2,u,,5,0,x\n")
                .code,
            0);
  const std::string first = Path("first.dat");
  ASSERT_EQ(Run({"save", file, first}).code, 0);
  // Made from the same description, so that a difference between the two saves can only come from
  // save or load.
  const std::string copy = Create("copy.btr", kAllTypesJson);
  const Outcome load = Run({"load", copy, first});
  ASSERT_EQ(load.code, 0) << load.err;
  const std::string second = Path("second.dat");
  ASSERT_EQ(Run({"save", copy, second}).code, 0);
  EXPECT_EQ(Read(second), Read(first));
  // Two records of 64 bytes with 5 bytes around each, and one byte at the end: 2 * 69 + 1 = 139.
  EXPECT_EQ(Read(first).size(), 2 * (3 + 64 + 2) + 1u);
  EXPECT_EQ(Read(first).back(), '\x1A');
}

TEST_F(KorvoTest, DescribeCreateDescribeIsStable) {
  const std::string file = Create("c.btr", kCompanyJson);
  const Outcome first = Run({"describe", file});
  ASSERT_EQ(first.code, 0) << first.err;
  const std::string again = Create("again.btr", first.out);
  const Outcome second = Run({"describe", again});
  EXPECT_EQ(second.out, first.out);
  // The two files have different names but equal stat output, so the layouts are compared beyond
  // what describe shows.
  EXPECT_EQ(Run({"stat", again}).out, Run({"stat", file}).out);
}

}  // namespace
}  // namespace korvo::tool

namespace korvo::tool {
namespace {

// Where a copy goes: a path in the test's directory, or a name on the
// server of KORVO_TEST_PG (a prefix of this test's own).
struct CopyWay {
  // The name ends up in the test's name, so it may hold only letters, digits and underscores.
  const char *name;
  bool fromServer, toServer;
  friend void PrintTo(const CopyWay &p, std::ostream *os) { *os << p.name; }
};

class Copy : public KorvoTest, public testing::WithParamInterface<CopyWay> {
 protected:
  // Server names are meaningful only when KORVO_TEST_PG is set; the tests check that and skip
  // before they call this.
  std::string Place(bool server, const std::string &name) const { return server ? ServerPath(name) : Path(name); }
};

TEST_P(Copy, GivesTheSameFileAndRefusesAnExistingOne) {
  const CopyWay &way = GetParam();
  // Only the ways that touch the server are skipped, so disk_to_disk runs on a machine without
  // PostgreSQL as well.
  if ((way.fromServer || way.toServer) && std::getenv("KORVO_TEST_PG") == nullptr)
    GTEST_SKIP() << "no PostgreSQL server: set KORVO_TEST_PG to a location URI";
  // Smith and SMITH count as equal in key 1, so their order there depends on how the copy was
  // filled, which the export by key 1 below brings out.
  const std::string csv = std::string(kCompanyHeader) + Row({"C1", "Smith", "", "", "", "", ""}) +
                          Row({"C2", "adams", "x", "", "", "", ""}) + Row({"C3", "SMITH", "", "", "", "", ""});
  const std::string from = Place(way.fromServer, "from.btr"), to = Place(way.toServer, "to.btr");
  ASSERT_EQ(Run({"create", from, Write("c.json", kCompanyJson)}).code, 0);
  ASSERT_EQ(Run({"import", from, Write("in.csv", csv)}).code, 0);

  Outcome o = Run({"copy", from, to});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(Export(to), csv);
  EXPECT_EQ(Export(to, "1"), Export(from, "1")) << "equal names keep their order";
  EXPECT_EQ(Run({"describe", to}).out, Run({"describe", from}).out);

  // Without --replace a target that is there already is refused.
  o = Run({"copy", from, to});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("exists already"), std::string::npos) << o.err;
  // Here --replace is given, and the copy must still be refused: replacing the target would
  // destroy the source it reads from.
  o = Run({"copy", from, from, "--replace"});
  EXPECT_EQ(o.code, 1) << "a copy onto itself";
  EXPECT_EQ(Export(from), csv) << "leaves the file as it was";
}

// Records of their own lengths, through BTRCALL: the utility makes no such
// files itself.
std::vector<std::vector<uint8_t>> VariableRecords() {
  // The same list on each call, so it serves both as the input and as the expected result.
  std::vector<std::vector<uint8_t>> out;
  for (uint32_t i = 0; i < 40; ++i) {
    // Lengths scatter from 8, the fixed part, up to at most 3007: record 0 has 8 bytes, record 1
    // has 1005, record 4 has 3988 % 3000 + 8 = 996. The filling byte is the record's number, so
    // bytes that stray from one record into another show up.
    std::vector<uint8_t> r(8 + (i * 997) % 3000, static_cast<uint8_t>(i));
    r[0] = static_cast<uint8_t>(i);
    r[1] = static_cast<uint8_t>(i % 3);  // key 1: duplicates
    out.push_back(r);
  }
  // One record of the greatest length. Growing it keeps its first 987 bytes, and with them both
  // keys: 7 and 7 % 3 = 1.
  out[7].resize(KORVO_MAX_RECORD_LENGTH, 0x7E);
  return out;
}

// Reads the records in physical order, without a key. A file that cannot be opened gives an empty
// list, which the comparisons with VariableRecords() report as a failure.
std::vector<std::vector<uint8_t>> StepAll(const std::string &path) {
  std::array<uint8_t, KORVO_POS_BLOCK_SIZE> block{};
  // Open takes the path from the key buffer. The zeros behind it end the string, so the path has
  // to be shorter than the buffer.
  std::vector<uint8_t> key(KORVO_MAX_KEY_LENGTH, 0), buf(KORVO_MAX_RECORD_LENGTH);
  std::copy(path.begin(), path.end(), key.begin());
  uint32_t length = 0;
  std::vector<std::vector<uint8_t>> out;
  if (BTRCALL(BOP_OPEN, block.data(), nullptr, &length, key.data(), 255, BOPEN_READ_ONLY) != 0) return out;
  for (uint16_t op = BOP_STEP_FIRST;; op = BOP_STEP_NEXT) {
    // Each call overwrites the length with that of the record it returned, so the full size of the
    // buffer is set again before the next one; otherwise a longer record would not fit.
    length = static_cast<uint32_t>(buf.size());
    // Any status but 0 ends the walk, an error as well as the end of the file. An early stop shows
    // as a list that is too short.
    if (BTRCALL(op, block.data(), buf.data(), &length, key.data(), 255, 0) != 0) break;
    out.emplace_back(buf.begin(), buf.begin() + length);
  }
  BTRCALL(BOP_CLOSE, block.data(), nullptr, nullptr, nullptr, 0, 0);
  return out;
}

TEST_P(Copy, KeepsVariableLengthRecordsThereAndBack) {
  const CopyWay &way = GetParam();
  if ((way.fromServer || way.toServer) && std::getenv("KORVO_TEST_PG") == nullptr)
    GTEST_SKIP() << "no PostgreSQL server: set KORVO_TEST_PG to a location URI";
  const std::string from = Place(way.fromServer, "var.btr"), to = Place(way.toServer, "var-copy.btr");
  // The way back always ends on disk, so each way reads the copy again as a source.
  const std::string back = Path("var-back.btr");
  // Record length 8 (the fixed part): key 0 the first byte, unique; key 1
  // the second, with duplicates.
  std::vector<uint8_t> spec(48, 0);
  spec[0] = 8;
  // The page size takes bytes 2 and 3, low byte first, so 0x02 in byte 3 is 512.
  spec[3] = 0x02;  // page size 512
  spec[4] = 2;
  spec[10] = BFILE_VARIABLE_LENGTH;
  for (int k = 0; k < 2; ++k) {
    // The file's part takes 16 bytes and each key 16 more, so key 1 starts at 32 and the whole is
    // the 48 bytes allocated above.
    uint8_t *seg = &spec[16 + 16 * k];
    // Positions count from 1: key 0 stands at byte 1 of the record, key 1 at byte 2.
    seg[0] = static_cast<uint8_t>(k + 1);
    seg[2] = 1;
    // The flags take two bytes, low byte first; the cast keeps the low half, and the next line
    // stores the high half.
    seg[4] = static_cast<uint8_t>(BKEY_EXTENDED_TYPE | (k == 1 ? BKEY_DUPLICATES : 0));
    seg[5] = BKEY_EXTENDED_TYPE >> 8;
    seg[10] = BTYPE_UNSIGNED;
  }
  ASSERT_EQ(CreateRecordFile(from, spec, true), 0);
  {
    // The inner block ends the life of this object before the copy opens the same file.
    RecordFile file(from, RecordFile::Mode::Normal);
    for (std::vector<uint8_t> r : VariableRecords()) {
      // BTRCALL wants a length it can write to and data that is not const, hence the local
      // variable and the loop's own copy of the record.
      auto length = static_cast<uint32_t>(r.size());
      std::array<uint8_t, KORVO_MAX_KEY_LENGTH> key{};
      ASSERT_EQ(BTRCALL(BOP_INSERT, file.block(), r.data(), &length, key.data(), 255, 0), 0);
    }
  }
  Outcome o = Run({"copy", from, to});
  ASSERT_EQ(o.code, 0) << o.err;
  o = Run({"copy", to, back});
  ASSERT_EQ(o.code, 0) << o.err;
  // The first byte rises with each record, so the order of key 0 and the order of insertion agree,
  // and the list can be compared as it stands.
  EXPECT_EQ(StepAll(to), VariableRecords());
  EXPECT_EQ(StepAll(back), VariableRecords());
  EXPECT_EQ(Run({"stat", back}).out, Run({"stat", from}).out);
}

// Each key's number as `stat --json` gives it.
std::vector<int> KeyNumbersOf(const Outcome &stat) {
  // Output that is not JSON or lacks a member throws, so a stat that failed cannot pass for a file
  // without keys.
  const nlohmann::json json = nlohmann::json::parse(stat.out);
  std::vector<int> numbers;
  for (const auto &key : json.at("keys")) numbers.push_back(key.at("number").get<int>());
  return numbers;
}

// Keys 1 (Name) and 3 (Code) after keys were added and dropped: a program
// that reads the copy by key 1 gets names.
TEST_P(Copy, KeepsEveryKeysNumber) {
  const CopyWay &way = GetParam();
  if ((way.fromServer || way.toServer) && std::getenv("KORVO_TEST_PG") == nullptr)
    GTEST_SKIP() << "no PostgreSQL server: set KORVO_TEST_PG to a location URI";
  const std::string from = Place(way.fromServer, "keyed.btr"), to = Place(way.toServer, "keyed-copy.btr");
  ASSERT_EQ(Run({"create", from, Write("c.json", kCompanyJson)}).code, 0);
  ASSERT_EQ(Run({"import", from, "-"}, "Code,Name\nC2,adams\nC1,Smith\nC3,Jones\n").code, 0);
  // The company file starts with key 0 on Code and key 1 on Name. Adding City and Code gives keys
  // 2 and 3, and dropping 0 and 2 leaves 1 and 3, so the numbers have a gap at the start and one
  // in the middle.
  for (const std::vector<std::string> &change : {std::vector<std::string>{"add", "City"}, {"add", "Code"},
                                                 {"drop", "0"}, {"drop", "2"}}) {
    // The file goes between the action and its argument, as in "index add FILE City".
    std::vector<std::string> args{"index", change[0], from};
    args.insert(args.end(), change.begin() + 1, change.end());
    ASSERT_EQ(Run(args).code, 0) << change[0] << " " << change[1];
  }
  const Outcome before = Run({"stat", from, "--json"});
  ASSERT_EQ(before.code, 0) << before.err;
  // Without gaps in the source the rest would prove nothing, since a copy that numbered its keys
  // from 0 would pass.
  ASSERT_EQ(KeyNumbersOf(before), (std::vector<int>{1, 3}));

  const Outcome o = Run({"copy", from, to});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(KeyNumbersOf(Run({"stat", to, "--json"})), (std::vector<int>{1, 3}));
  EXPECT_EQ(Export(to, "1"), Export(from, "1")) << "key 1 is the names";
  EXPECT_EQ(Export(to, "3"), Export(from, "3")) << "key 3 is the codes";
  EXPECT_EQ(Run({"describe", to}).out, Run({"describe", from}).out);
  EXPECT_EQ(Run({"check", to}).code, 0);

  // The README's way: describe, save, create, load.
  const std::string again = Path("keyed-again.btr");
  const Outcome described = Run({"describe", from});
  ASSERT_EQ(described.code, 0) << described.err;
  // The key has to be named here because this file has no key 0 any more.
  ASSERT_EQ(Run({"save", from, Path("keyed.dat"), "--key", "1"}).code, 0);
  ASSERT_EQ(Run({"create", again, Write("keyed-again.json", described.out)}).code, 0);
  ASSERT_EQ(Run({"load", again, Path("keyed.dat")}).code, 0);
  EXPECT_EQ(KeyNumbersOf(Run({"stat", again, "--json"})), (std::vector<int>{1, 3}));
  // The numbers have to survive in the description alone, since load brings in nothing but
  // records.
  EXPECT_EQ(Export(again, "1"), Export(from, "1"));
  EXPECT_EQ(Run({"describe", again}).out, described.out);
}

INSTANTIATE_TEST_SUITE_P(Ways, Copy,
                         testing::Values(CopyWay{"disk_to_disk", false, false}, CopyWay{"disk_to_server", false, true},
                                         CopyWay{"server_to_disk", true, false},
                                         CopyWay{"server_to_server", true, true}),
                         [](const auto &test) { return std::string(test.param.name); });

}  // namespace
}  // namespace korvo::tool
