// A refused import stores nothing and names the line at fault.
#include "korvo_fixture.h"

#include "batch.h"
#include "description.h"
#include "errors.h"

namespace korvo::tool {
namespace {

// Lines 2 to 16 hold C0001 to C0015; line 17 is the case's own.
std::string FifteenRowsThen(const std::string &line17, const std::string &header = kCompanyHeader) {
  std::string csv = header;
  for (int i = 1; i <= 15; ++i) {
    // "C0015" takes five characters and the terminator, so eight bytes are enough for the numbers
    // used here.
    char code[8];
    std::snprintf(code, sizeof code, "C%04d", i);
    csv += std::string(code) + ",Company " + std::to_string(i) + ",,,,,\r\n";
  }
  // The caller's line must bring its own line end. The valid row after it would show up in the
  // export if an import skipped the bad line and carried on.
  return csv + line17 + "C0099,After,,,,,\r\n";
}

struct BadImport {
  const char *name;
  std::string csv;
  // Follows the colon directly: a case with a line number starts with that number, and the empty
  // input, which has no line to name, starts with a space.
  std::string message;  // after "korvo: <csv path>:"
  friend void PrintTo(const BadImport &p, std::ostream *os) { *os << p.name; }
};

class ImportRefused : public KorvoTest, public testing::WithParamInterface<BadImport> {};

TEST_P(ImportRefused, LeavesTheFileAsItWas) {
  const std::string file = Create("c.btr", kCompanyJson);
  // These records give the duplicate case something to collide with, and every case something that
  // could be lost.
  ASSERT_EQ(Run({"import", file, "-"}, "Code,Name\nC0500,Old One\nC0501,Old Two\n").code, 0);
  const std::string bytes_before = Read(file);
  const std::string export_before = Export(file);

  const std::string csv = Write("companies.csv", GetParam().csv);
  const Outcome o = Run({"import", file, csv});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "korvo: " + csv + ":" + GetParam().message + "\n");
  EXPECT_EQ(Export(file), export_before);
  // Stricter than comparing exports: it also catches a change in the file that leaves the visible
  // records alike.
  EXPECT_EQ(Read(file), bytes_before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImportRefused,
    testing::Values(
        BadImport{"duplicate_within_the_csv", FifteenRowsThen("C0012,Again,,,,,\r\n"),
                  "17: Code: duplicate key \"C0012\""},
        BadImport{"duplicate_of_a_stored_record", FifteenRowsThen("C0501,Clash,,,,,\r\n"),
                  "17: Code: duplicate key \"C0501\""},
        BadImport{"character_outside_windows_1252", FifteenRowsThen("C0016,\xE4\xB8\xAD,,,,,\r\n"),
                  "17: Name: the character U+4E2D (\"\xE4\xB8\xAD\") is not in Windows-1252"},
        BadImport{"not_utf8", FifteenRowsThen("C0016,Caf\xE9,,,,,\r\n"),
                  "17: Name: not valid UTF-8 (byte 4)"},
        BadImport{"too_few_values", FifteenRowsThen("C0016,Short\r\n"),
                  "17: 2 values where the header has 7"},
        BadImport{"too_many_values", FifteenRowsThen("C0016,,,,,,,extra\r\n"),
                  "17: 8 values where the header has 7"},
        BadImport{"malformed_quote", FifteenRowsThen("C0016,\"open,,,,,\r\n"),
                  "17: a quoted value is not closed"},
        BadImport{"unknown_field", "Code,Nmae\r\nC1,x\r\n", "1: unknown field \"Nmae\""},
        BadImport{"field_named_twice", "Code,Code\r\nC1,C2\r\n", "1: the field \"Code\" is named twice"},
        BadImport{"empty_input", "", " the input is empty; it needs a header row"}),
    [](const auto &test) { return std::string(test.param.name); });

// What the record manager answers a batch with, standing in for a disk that
// fills up or fails at a chosen point.
struct StorageAnswer {
  const char *name;
  int16_t status;
  std::size_t failed_index;  // kCommit: the commit failed
  // The number of the key that was violated, or -1 when no key is to blame.
  int failed_key;
  std::string message;  // after "korvo: " and, where it names the file, "<file>: "
  // True when storage is at fault, so the message leads with the file. False when a record is at
  // fault and the message leads with its CSV line.
  bool names_the_file;
  friend void PrintTo(const StorageAnswer &p, std::ostream *os) { *os << p.name; }
};

// One past the last valid index, 2, so it can never be mistaken for a record.
constexpr std::size_t kCommit = 3;  // the batch below holds three records

const StorageAnswer *answer = nullptr;

// Ignores the records and the callback, stores nothing, and reports the failure that the current
// case describes.
int16_t AnsweringBulkInsert(void *, uint8_t *, std::size_t, std::size_t *failedIndex,
                            void (*)(std::size_t, void *), void *, int *failedKey) {
  *failedIndex = answer->failed_index;
  *failedKey = answer->failed_key;
  return answer->status;
}

class BatchRefused : public KorvoTest, public testing::WithParamInterface<StorageAnswer> {};

TEST_P(BatchRefused, BlamesARecordOnlyWhenItIsTheRecords) {
  const std::string file = Create("c.btr", kCompanyJson);
  const Description d = ParseDescriptionText(kCompanyJson);
  // The records lie end to end, and the zero fill makes every other text field empty.
  std::vector<uint8_t> records(kCommit * d.record_length, 0);
  for (std::size_t i = 0; i < kCommit; ++i) {
    // A length byte of 2 and then the text, giving the codes C1, C2 and C3. The duplicate case at
    // index 1 therefore has to quote "C2".
    records[i * d.record_length] = 2;
    records[i * d.record_length + 1] = 'C';
    records[i * d.record_length + 2] = static_cast<uint8_t>('1' + i);
  }
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  const Console console{in, out, err, false};
  RecordFile opened(file, RecordFile::Mode::Normal);

  answer = &GetParam();
  try {
    StoreBatch(opened, d, d.fields, records,
               [](std::size_t i) { return "big.csv:" + std::to_string(i + 2); }, console,
               &AnsweringBulkInsert);
    // StoreBatch has to throw in every case. Without this, a normal return would pass unnoticed.
    ADD_FAILURE() << "stored";
  } catch (const ToolError &e) {
    // There is no "korvo: " in front, because the error is caught here directly and not printed by
    // the command line.
    EXPECT_EQ(e.what(), (GetParam().names_the_file ? file + ": " : "") + GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchRefused,
    testing::Values(
        StorageAnswer{"disk_full_at_commit", BSTATUS_DISK_FULL, kCommit, -1,
                      "nothing stored, the disk is full: status 18 (Disk Full)", true},
        StorageAnswer{"disk_full_while_storing_a_record", BSTATUS_DISK_FULL, 1, -1,
                      "nothing stored, the disk is full: status 18 (Disk Full)", true},
        StorageAnswer{"disk_failed_while_storing_a_record", BSTATUS_IO_ERROR, 2, -1,
                      "nothing stored, the records could not be written: status 2 (I/O Error)",
                      true},
        StorageAnswer{"file_in_use_at_the_start", BSTATUS_FILE_IN_USE, 0, -1,
                      "nothing stored, the records could not be written: status 85 (File In Use)",
                      true},
        StorageAnswer{"commit_failed_otherwise", BSTATUS_TRANSACTION, kCommit, -1,
                      "nothing stored, the records could not be written: status 36 "
                      "(Transaction Error)",
                      true},
        StorageAnswer{"duplicate_is_the_records_fault", BSTATUS_DUPLICATE_KEY, 1, 0,
                      "big.csv:3: Code: duplicate key \"C2\"", false},
        StorageAnswer{"another_refusal_of_the_record", BSTATUS_KEY_LENGTH, 2, -1,
                      "big.csv:4: the record manager refused the record: status 29 (Key Length)",
                      false}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(KorvoTest, NumbersOutOfRangeNameTheLine) {
  const std::string file = Create("n.btr", R"({"record_length": 3,
      "keys": [{"segments": [{"offset": 0, "length": 1, "type": "unsigned"}]}],
      "fields": [{"name": "N", "offset": 0, "size": 1, "type": "unsigned"},
                 {"name": "I", "offset": 1, "size": 2, "type": "integer"}]})");
  const std::string csv = Write("n.csv", "N,I\n1,-5\n2,40000\n");
  const Outcome o = Run({"import", file, csv});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "korvo: " + csv + ":3: I: 40000 is out of range (-32768 to 32767)\n");
  EXPECT_EQ(Export(file), "N,I\r\n");
}

TEST_F(KorvoTest, TextTooLongIsCutWithAWarningNamingTheRow) {
  const std::string file = Create("c.btr", kCompanyJson);
  // State takes 3 bytes, one of them for the length, which leaves 2 characters. "OH" just fits and
  // draws no warning, while "Ohio" becomes "Oh" and the import still succeeds.
  const std::string csv = Write("long.csv", "Code,State\nC1,OH\nC2,Ohio\n");
  const Outcome o = Run({"import", file, csv});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "korvo: warning: " + csv + ":3: State: cut to 2 characters\n");
  EXPECT_NE(Export(file).find("C2,,,,Oh,,"), std::string::npos);
}

TEST_F(KorvoTest, ImportAndExportNeedFields) {
  // A key but no fields: such a file can be created, but CSV columns have no names to match.
  const std::string file = Create("bare.btr", R"({"record_length": 4,
      "keys": [{"segments": [{"offset": 0, "length": 4, "type": "string"}]}]})");
  const Outcome in = Run({"import", file, "-"}, "A\nx\n");
  EXPECT_EQ(in.code, 1);
  EXPECT_EQ(in.err, "korvo: " + file + ": its description has no fields, which import needs\n");
  // A failed export leaves the old output alone and no temporary file.
  const std::string out = Write("out.csv", "old");
  const Outcome ex = Run({"export", file, out});
  EXPECT_EQ(ex.code, 1);
  EXPECT_EQ(Read(out), "old");
  for (const auto &entry : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find(".korvo-"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace korvo::tool
