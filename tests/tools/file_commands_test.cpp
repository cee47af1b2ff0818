// create, describe, stat, check, save and load on their own.
#include "korvo_fixture.h"

#include "description.h"
#include "file_spec.h"
#include "record_file.h"

#include <nlohmann/json.hpp>

namespace korvo::tool {
namespace {

// Drives the command line in process through Run and compares exit codes, messages and file
// contents exactly, so the wording of a message is part of what is tested. Many of the tests build
// c.btr from the company layout, seed it with CSV from standard input, run one command and then
// export again to see whether the records changed. The two parameterised suites are tables of
// refused commands: an output that is really the input file, and a load whose dump is bad. In
// both, the right message is not enough, and the stored records must also read back as before.
TEST_F(KorvoTest, CreateRefusesToReplaceUnlessTold) {
  const std::string file = Create("c.btr", kCompanyJson);
  ASSERT_EQ(Run({"import", file, "-"}, "Code\nC1\n").code, 0);
  // Create wrote the JSON beside the file under this name, so the same description serves for the
  // later creates.
  const std::string json = Path("c.btr.json");

  const Outcome refused = Run({"create", file, json});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "korvo: " + file + ": the file exists already (--replace replaces it)\n");
  // C1 still being there shows the refusal came before the file was touched. Only Code was
  // imported, so the other six fields export as six bare commas.
  EXPECT_EQ(Export(file), std::string(kCompanyHeader) + "C1,,,,,,\r\n");

  const Outcome replaced = Run({"create", file, json, "--replace"});
  EXPECT_EQ(replaced.code, 0) << replaced.err;
  // A replaced file starts empty: the header is left and C1 is gone.
  EXPECT_EQ(Export(file), kCompanyHeader);
}

// A file the program has open: the create fails, and the file it would
// have replaced must come through whole.
TEST_F(KorvoTest, AFailedReplaceLeavesTheOldFileAsItWas) {
  const std::string file = Create("c.btr", kCompanyJson);
  ASSERT_EQ(Run({"import", file, "-"}, "Code\nC1\n").code, 0);
  const std::string before = Export(file);
  {
    // The create must run while this object is alive. The inner block closes the file again before
    // the export below opens it.
    RecordFile held(file, RecordFile::Mode::Normal);
    const Outcome o = Run({"create", file, Path("c.btr.json"), "--replace"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "korvo: " + file + ": cannot create it: status 85 (File In Use); the file there is as it was\n");
  }
  EXPECT_EQ(Export(file), before);
  // The empty error output matters here: a file that has lost its stored description makes
  // describe print a warning, so this shows the description survived along with the records.
  const Outcome described = Run({"describe", file});
  EXPECT_EQ(described.code, 0) << described.err;
  EXPECT_EQ(described.err, "");
}

TEST_F(KorvoTest, CreateWithABadDescriptionNamesThePathAndMakesNothing) {
  // The first key is valid and the second is too long for a record of 120 bytes, so the message
  // has to point at keys[1], counting from 0.
  const std::string json = Write("bad.json", R"({"record_length": 120, "keys": [
      {"segments": [{"offset": 0, "length": 6, "type": "lstring"}]},
      {"segments": [{"offset": 6, "length": 200, "type": "lstring"}]}]})");
  const Outcome o = Run({"create", Path("c.btr"), json});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "korvo: " + json +
                       ": keys[1].segments[0].length: must be from 1 to 120 (the record is 120 "
                       "bytes)\n");
  EXPECT_FALSE(std::filesystem::exists(Path("c.btr")));
}

TEST_F(KorvoTest, StatTellsLayoutCountsAndDistinctValues) {
  const std::string file = Create("c.btr", kCompanyJson);
  // Acme and ACME differ only in case. Key 1 ignores case and counts them as one, giving 2
  // distinct values for 3 records, while key 0 sees three different codes.
  ASSERT_EQ(Run({"import", file, "-"}, "Code,Name\nC1,Acme\nC2,ACME\nC3,Other\n").code, 0);
  const Outcome text = Run({"stat", file});
  EXPECT_EQ(text.out,
            "record length: 120\n"
            "page size: 512\n"
            "records: 3\n"
            "keys: 2\n"
            "  key 0: unique, modifiable, 6 bytes, 3 distinct values\n"
            "    segment 0: offset 0, length 6, lstring\n"
            "  key 1: duplicates, modifiable, 26 bytes, 2 distinct values\n"
            "    segment 0: offset 6, length 26, lstring, case-insensitive\n");
  const auto json = nlohmann::json::parse(Run({"stat", file, "--json"}).out);
  EXPECT_EQ(json["record_count"], 3);
  EXPECT_EQ(json["keys"][1]["distinct_values"], 2);
  EXPECT_EQ(json["keys"][1]["segments"][0]["offset"], 6);
}

TEST_F(KorvoTest, CheckFindsASoundFileSound) {
  const std::string file = Create("c.btr", kCompanyJson);
  ASSERT_EQ(Run({"import", file, "-"}, "Code,Name\nC1,Acme\nC2,Beta\n").code, 0);
  const Outcome o = Run({"check", file});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, file + ": sound\n");
}

TEST_F(KorvoTest, CheckReportsAFileThatIsNotOurs) {
  const std::string file = Write("junk.btr", std::string(4096, 'x'));
  const Outcome o = Run({"check", file});
  EXPECT_EQ(o.code, 1);
  // rfind with position 0 can match only at the start, so this pins the prefix and leaves the
  // reason after it open.
  EXPECT_EQ(o.err.rfind("korvo: " + file + ": ", 0), 0u) << o.err;
}

// A key the file lacks is one mistake with one exit status and one message
// wherever the command line names it.
TEST_F(KorvoTest, EveryCommandRefusesAKeyTheFileLacksAlike) {
  const std::string file = Create("c.btr", kCompanyJson);
  // The company layout has keys 0 and 1, so 2 is the lowest number that is missing.
  const std::vector<std::vector<std::string>> commands = {{"save", file, Path("out.dat"), "--key", "2"},
                                                          {"export", file, Path("out.csv"), "--key", "2"},
                                                          {"index", "drop", file, "2"}};
  for (const auto &args : commands) {
    const Outcome o = Run(args);
    EXPECT_EQ(o.code, 1) << args[0];
    EXPECT_EQ(o.err, "korvo: " + file + ": it has no key 2 (its keys: 0, 1)\n");
  }
  // The refusal must come before an output is created, or an empty file would be left behind.
  EXPECT_FALSE(std::filesystem::exists(Path("out.dat")));
  EXPECT_FALSE(std::filesystem::exists(Path("out.csv")));
}

TEST_F(KorvoTest, AFileMadeElsewhereIsDescribedFromItsLayoutAndStillSavesAndLoads) {
  // Made through the record manager alone: no stored description.
  const Description layout = ParseDescriptionText(
      R"({"record_length": 4, "keys": [{"segments": [{"offset": 0, "length": 4, "type": "string"}]}]})");
  const std::string file = Path("other.btr");
  ASSERT_EQ(CreateRecordFile(file, BuildFileSpec(layout), false), 0);

  const Outcome described = Run({"describe", file});
  EXPECT_EQ(described.code, 0);
  // Parsed descriptions are compared, not text, so the spacing of the printed JSON does not count.
  // The warning goes to the error stream, which keeps the output parseable.
  EXPECT_EQ(ParseDescriptionText(described.out), layout);
  EXPECT_NE(described.err.find("warning: " + file + ": the file holds no description"),
            std::string::npos);

  // Export needs fields, and a layout read from the file gives only record length and keys. Save
  // and load below work on whole records and need no fields.
  const Outcome refused = Run({"export", file});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("holds no description"), std::string::npos) << refused.err;

  // Each record is its length, a comma, the bytes and a line end, with Ctrl-Z closing the dump.
  // The two records are already in key order, which is why the saved file can be compared byte for
  // byte with this one.
  const std::string dump = Write("in.dat", "4,abcd\r\n4,wxyz\r\n\x1A");
  ASSERT_EQ(Run({"load", file, dump}).code, 0);
  ASSERT_EQ(Run({"save", file, Path("out.dat")}).code, 0);
  EXPECT_EQ(Read(Path("out.dat")), Read(dump));
}

// Export and save over the file they read would rename their output into
// its place, losing every record; the check goes by the file, not its name.
struct SameFile {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char *name;
  const char *command;
  const char *spelling;  // of c.btr, or another name of it, as the output
  friend void PrintTo(const SameFile &p, std::ostream *os) { *os << p.name; }
};

class OutputOverInput : public KorvoTest, public testing::WithParamInterface<SameFile> {};

TEST_P(OutputOverInput, IsRefusedAndChangesNothing) {
  const std::string file = Create("c.btr", kCompanyJson);
  ASSERT_EQ(Run({"import", file, "-"}, "Code,Name\nC1,Acme\n").code, 0);
  // The link's target is relative and resolves in the link's own directory, so it reaches c.btr.
  // The hard link is an equal second name of the same file, which resolving the path would not
  // reveal.
  std::filesystem::create_symlink("c.btr", Path("link.btr"));
  std::filesystem::create_hard_link(file, Path("hard.btr"));
  const std::string bytes_before = Read(file);
  const std::string out = Path(GetParam().spelling);

  const Outcome o = Run({GetParam().command, file, out});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "korvo: " + out + ": this is the file being read, " + file +
                       "; the output needs another name\n");
  EXPECT_EQ(Read(file), bytes_before);
  // Renaming an output onto the link would put a plain file in the link's place and leave c.btr
  // intact, so the byte comparison alone would miss it.
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link.btr")));
  EXPECT_EQ(Export(file), std::string(kCompanyHeader) + "C1,Acme,,,,,\r\n");
  for (const auto &entry : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find(".korvo-"), std::string::npos) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputOverInput,
    testing::Values(SameFile{"export_same_name", "export", "c.btr"},
                    SameFile{"export_dot_slash", "export", "./c.btr"},
                    SameFile{"export_symlink", "export", "link.btr"},
                    SameFile{"save_same_name", "save", "c.btr"},
                    SameFile{"save_dot_slash", "save", "./c.btr"},
                    SameFile{"save_symlink", "save", "link.btr"},
                    SameFile{"export_hard_link", "export", "hard.btr"},
                    SameFile{"save_hard_link", "save", "hard.btr"}),
    [](const auto &test) { return std::string(test.param.name); });

struct BadLoad {
  const char *name;
  // A std::string because the records contain zero bytes, which would end a C string early.
  std::string input;
  std::string message;  // after "korvo: <input path>: "
  friend void PrintTo(const BadLoad &p, std::ostream *os) { *os << p.name; }
};

class LoadRefused : public KorvoTest, public testing::WithParamInterface<BadLoad> {};

// Builds one dump record: a zeroed 120-byte body with the code at offset 0 as a length byte and
// its text. The code may have at most 5 characters to stay inside its 6-byte field. With "120,"
// before it and the line end after it, a record takes 4 + 120 + 2 = 126 bytes, so the second
// starts at offset 126 and the third at 252.
std::string Record(const std::string &code) {
  std::string r(120, '\0');
  r[0] = static_cast<char>(code.size());
  r.replace(1, code.size(), code);
  return "120," + r + "\r\n";
}

TEST_P(LoadRefused, StoresNothing) {
  const std::string file = Create("c.btr", kCompanyJson);
  ASSERT_EQ(Run({"import", file, "-"}, "Code\nOLD\n").code, 0);
  const std::string before = Export(file);
  const std::string in = Write("in.dat", GetParam().input);
  const Outcome o = Run({"load", file, in});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "korvo: " + in + ": " + GetParam().message + "\n");
  // The good records ahead of the bad one must not be kept either.
  EXPECT_EQ(Export(file), before);
}

// Each input has a single fault. The 12-byte record matches its own stated length and is wrong
// only for this file. The cut-off one keeps 4 bytes of prefix and 46 of its 120 data bytes.
// Without the end mark, the fault lies at 252, where a third record or the mark should begin.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadRefused,
    testing::Values(
        BadLoad{"wrong_length", Record("A") + "12,abcdefghijkl\r\n\x1A",
                "record 2 at byte offset 126: a record of 12 bytes, but the file's records are "
                "120 bytes"},
        BadLoad{"cut_off", Record("A") + Record("B").substr(0, 50),
                "record 2 at byte offset 126: the input ends inside the record"},
        BadLoad{"no_end_mark", Record("A") + Record("B"),
                "record 3 at byte offset 252: the input ends without the end mark (Ctrl-Z)"},
        BadLoad{"duplicate_of_a_stored_record", Record("A") + Record("OLD") + "\x1A",
                "record 2 at byte offset 126: Code: duplicate key \"OLD\""},
        BadLoad{"duplicate_within_the_input", Record("A") + Record("B") + Record("A") + "\x1A",
                "record 3 at byte offset 252: Code: duplicate key \"A\""}),
    [](const auto &test) { return std::string(test.param.name); });

}  // namespace
}  // namespace korvo::tool
