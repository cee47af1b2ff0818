// korvo index add and drop: keys made of the description's fields, the
// description following the file's keys, and what is refused.
#include "korvo_fixture.h"
#include "record_file.h"
#include "stored_description.h"

#include <optional>

namespace korvo::tool {
namespace {

TEST_F(KorvoTest, IndexAddAndDropKeepTheFileAndItsDescriptionInStep) {
  const std::string file = Create("c.btr", kCompanyJson);
  ASSERT_EQ(Run({"import", file, "-"}, "Code,Name,City\nC1,Smith,Oslo\nC2,Jones,Bergen\nC3,Smith,Oslo\n").code, 0);

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"add", file, "City", "Name"}, 0, file + ": key 2 added\n", ""},
      {{"add", file, "Name", "--unique"}, 1, "", "korvo: " + file + ": cannot add the key: Name: duplicate key \"Smith\"\n"},
      {{"add", file, "City", "Name", "--unique"}, 1, "",
       "korvo: " + file + ": cannot add the key: City, Name: duplicate key \"Oslo\", \"Smith\"\n"},
      {{"add", file, "Nope"}, 1, "", "korvo: " + file + ": no field \"Nope\" in its description\n"},
      {{"drop", file, "1"}, 0, file + ": key 1 dropped\n", ""},
      {{"drop", file, "1"}, 1, "", "korvo: " + file + ": it has no key 1 (its keys: 0, 2)\n"},
      {{"add", file, "Code", "--unique"}, 0, file + ": key 1 added\n", ""},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "index");
    const Outcome o = Run(args);
    EXPECT_EQ(o.code, c.code) << args[1] << " " << args[3] << ": " << o.err;
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    const Outcome check = Run({"check", file});
    EXPECT_EQ(check.code, 0) << check.err;
  }
  // The records in the order of the key on City and Name.
  const Outcome exported = Run({"export", file, "--key", "2"});
  ASSERT_EQ(exported.code, 0) << exported.err;
  EXPECT_EQ(exported.out, std::string(kCompanyHeader) +
                              "C2,Jones,,Bergen,,,\r\nC1,Smith,,Oslo,,,\r\nC3,Smith,,Oslo,,,\r\n");
}

// With key 0 dropped, export and save without --key read along the lowest
// key left, here Name: not the order records were stored in.
TEST_F(KorvoTest, WithoutKeyZeroExportAndSaveFollowTheLowestKey) {
  const std::string file = Create("c.btr", kCompanyJson);
  ASSERT_EQ(Run({"import", file, "-"}, "Code,Name\nC1,Smith\nC2,Adams\n").code, 0);
  ASSERT_EQ(Run({"index", "drop", file, "0"}).code, 0);
  const Outcome exported = Run({"export", file});
  ASSERT_EQ(exported.code, 0) << exported.err;
  EXPECT_EQ(exported.out, std::string(kCompanyHeader) + "C2,Adams,,,,,\r\nC1,Smith,,,,,\r\n");
  const Outcome saved = Run({"save", file, Path("lowest.dat")});
  ASSERT_EQ(saved.code, 0) << saved.err;
  ASSERT_EQ(Run({"save", file, Path("by-name.dat"), "--key", "1"}).code, 0);
  EXPECT_EQ(Read(Path("lowest.dat")), Read(Path("by-name.dat")));
}

// A crash between the key's change and the description's leaves the
// description of before in the file: the commands after it go by the
// file's keys all the same, and a copy carries the file's keys.
TEST_F(KorvoTest, AStaleDescriptionFollowsTheFilesKeys) {
  struct Case {
    std::vector<std::string> change;
    const char *orderedBy;  // a key of the file after the change
  };
  const Case cases[] = {{{"add", "City", "Name"}, "2"}, {{"drop", "1"}, "0"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.change[0]);
    const std::string file = Create("c-" + c.change[0] + ".btr", kCompanyJson);
    ASSERT_EQ(Run({"import", file, "-"}, "Code,Name,City\nC1,Smith,Oslo\nC2,Jones,Bergen\n").code, 0);
    std::vector<std::string> args = c.change;
    args.insert(args.begin(), {"index", args[0]});
    args[2] = file;
    std::optional<std::string> before;
    {
      RecordFile f(file, RecordFile::Mode::ReadOnly);
      before = f.GetToolData(kDescriptionName);
    }
    ASSERT_TRUE(before);
    ASSERT_EQ(Run(args).code, 0);
    const std::string described = Run({"describe", file}).out;
    {
      RecordFile f(file, RecordFile::Mode::Normal);
      f.SetToolData(kDescriptionName, *before);  // what the crash left
    }

    const Outcome describe = Run({"describe", file});
    EXPECT_EQ(describe.code, 0) << describe.err;
    EXPECT_EQ(describe.out, described);
    EXPECT_EQ(Run({"import", file, "-"}, "Code,Name,City\nC3,Adams,Oslo\n").code, 0);
    const Outcome exported = Run({"export", file, "--key", c.orderedBy});
    EXPECT_EQ(exported.code, 0) << exported.err;
    const std::string copy = Path("copy-" + c.change[0] + ".btr");
    const Outcome copied = Run({"copy", file, copy});
    ASSERT_EQ(copied.code, 0) << copied.err;
    EXPECT_EQ(Export(copy, c.orderedBy), exported.out);
    {
      RecordFile f(copy, RecordFile::Mode::ReadOnly);
      EXPECT_EQ(Run({"describe", copy}).out, described);
      EXPECT_NE(f.GetToolData(kDescriptionName), before) << "the copy stores the file's keys";
    }
  }
}

}  // namespace
}  // namespace korvo::tool
