// korvo index add and drop: keys made of the description's fields, the
// description following the file's keys, and what is refused.
#include "korvo_fixture.h"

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
      {{"add", file, "Name", "--unique"}, 1, "", "korvo: " + file + ": cannot add the key: status 5 (Duplicates Error)\n"},
      {{"add", file, "Nope"}, 2, "", "korvo: " + file + ": no field \"Nope\" in its description\n"},
      {{"drop", file, "1"}, 0, file + ": key 1 dropped\n", ""},
      {{"drop", file, "1"}, 2, "", "korvo: " + file + ": it has no key 1 (its keys: 0, 2)\n"},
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

}  // namespace
}  // namespace korvo::tool
