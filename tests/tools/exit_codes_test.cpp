// The built executable: exit codes and where its words go.
#include "korvo_fixture.h"

namespace korvo::tool {
namespace {

using Executable = ExecutableTest;

// One row of the table. The arguments are a single shell string, not a list, so a row can hold a
// redirection such as "import c.btr - <c.csv".
struct Exit {
  const char *args;
  int code;
  // gtest finds this by argument-dependent lookup and shows a failing row as its command; without
  // it the struct would be dumped as raw bytes.
  friend void PrintTo(const Exit &e, std::ostream *os) { *os << "korvo " << e.args; }
};

class ExitCodes : public Executable, public testing::WithParamInterface<Exit> {};

TEST_P(ExitCodes, AreZeroOneOrTwo) {
  // Each row runs as its own test, so this setup runs again for every one. The row "create c.btr
  // c.json" expects 1 where the same command must give 0 here, because c.btr exists by then.
  Write("c.json", kCompanyJson);
  Write("c.csv", std::string(kCompanyHeader) + "C1,Acme,,,,,\r\n");
  ASSERT_EQ(Shell("create c.btr c.json").code, 0);
  const Outcome o = Shell(GetParam().args);
  EXPECT_EQ(o.code, GetParam().code) << o.err;
  if (o.code != 0) {
    // Searching with rfind from position 0 can match only at the very start, so this is a
    // starts-with check on the message.
    EXPECT_EQ(o.err.rfind("korvo: ", 0), 0u) << o.err;
  }
}

// The codes split by what is at fault: 1 when the arguments are well formed but the files do not
// allow the command, 2 when the command line itself is wrong. So "--key 5" gives 1, a number this
// file has no key for, while "--key -1" and "--key one" give 2.
INSTANTIATE_TEST_SUITE_P(Table, ExitCodes,
                         testing::Values(Exit{"--help", 0}, Exit{"import --help", 0}, Exit{"--version", 0},
                                         Exit{"help", 0}, Exit{"help index drop", 0}, Exit{"help nope", 2},
                                         Exit{"export c.btr --key 5", 1}, Exit{"index drop c.btr 7", 1},
                                         Exit{"index add c.btr Nope", 1}, Exit{"stat c.btr a b", 2},
                                         Exit{"stat c.btr", 0}, Exit{"check c.btr", 0},
                                         Exit{"import c.btr - <c.csv", 0},
                                         Exit{"export c.btr out.csv --key 1", 0},
                                         Exit{"stat missing.btr", 1}, Exit{"create c.btr c.json", 1},
                                         Exit{"import c.btr nothing.csv", 1},
                                         Exit{"describe c.json", 1},
                                         Exit{"", 2}, Exit{"frobnicate", 2}, Exit{"create c.btr", 2},
                                         Exit{"stat c.btr extra", 2}, Exit{"export c.btr --key -1", 2},
                                         Exit{"export c.btr --key one", 2},
                                         Exit{"stat --colour c.btr", 2}));

TEST_F(Executable, HelpListsEveryCommand) {
  const Outcome o = Shell("--help");
  // The two spaces before and the one after tie the match to an entry in the list; a bare "load"
  // or "check" could be found inside a sentence.
  for (const char *command :
       {"create", "describe", "stat", "import", "export", "save", "load", "check"})
    EXPECT_NE(o.out.find("  " + std::string(command) + " "), std::string::npos) << command;
}

TEST_F(Executable, QuietOnSuccessWhenNotATerminal) {
  Write("c.json", kCompanyJson);
  // This text must already have the form export writes, from header to CRLF line ends and record
  // order, since the last check compares the two whole.
  Write("c.csv", std::string(kCompanyHeader) + "C1,Acme,,,,,\r\nC2,Bolt,,,,,\r\n");
  ASSERT_EQ(Shell("create c.btr c.json").code, 0);
  const Outcome o = Shell("import c.btr c.csv");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "c.btr: 2 records stored\n");
  EXPECT_EQ(o.err, "");
  const Outcome checked = Shell("check c.btr");
  EXPECT_EQ(checked.out, "c.btr: sound\n");
  EXPECT_EQ(checked.err, "") << "no progress bar off a terminal";
  EXPECT_EQ(Shell("export c.btr").out, Read(Path("c.csv")));
}

TEST_F(Executable, VersionIsThePackages) {
  const Outcome o = Shell("--version");
  EXPECT_EQ(o.out, "korvo " KORVO_VERSION "\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(Executable, HelpCommandPrintsWhatTheHelpOptionPrints) {
  // The empty name covers the top-level help, and "index add" a command inside a command.
  for (const char *command : {"", "export", "index", "index add"}) {
    const Outcome help = Shell("help " + std::string(command));
    EXPECT_EQ(help.code, 0) << command;
    EXPECT_EQ(help.out, Shell(std::string(command) + " --help").out) << command;
  }
  // The loop would also pass if both forms printed nothing; this pins some of the real text.
  EXPECT_NE(Shell("help export").out.find("Usage: korvo export"), std::string::npos);
  EXPECT_EQ(Shell("help index nope").err, "korvo: no command \"index nope\"\nRun korvo help for the commands.\n");
}

// A mistake in the command line names the command whose help explains it.
TEST_F(Executable, MistakesPointAtTheCommandsOwnHelp) {
  const struct {
    const char *args;
    const char *err;
  } cases[] = {
      {"create c.btr", "korvo: DESCRIPTION is required\nRun korvo help create for its arguments.\n"},
      {"index add c.btr", "korvo: FIELD is required\nRun korvo help index add for its arguments.\n"},
      {"stat a b c", "korvo: The following arguments were not expected: b c\nRun korvo help stat for its arguments.\n"},
      {"stat --colour c.btr", "korvo: The following argument was not expected: --colour\nRun korvo help stat for its arguments.\n"},
      {"frobnicate", "korvo: unknown command \"frobnicate\"\nRun korvo help for the commands.\n"},
  };
  for (const auto &c : cases) {
    const Outcome o = Shell(c.args);
    EXPECT_EQ(o.code, 2) << c.args;
    EXPECT_EQ(o.err, c.err) << c.args;
  }
}

struct ServerName {
  const char *name;
  const char *told;
};

// Refused before any server is reached: the message says what is wrong.
TEST_F(Executable, AServerNameThatCannotBeAConnectionSaysWhy) {
  const ServerName cases[] = {
      {"postgresql://127.0.0.1:1/korvo/x.btr?foo=bar",
       "status 11 (Invalid File Name): not a file on a database server: invalid URI query parameter: \"foo\""},
      {"postgresql://127.0.0.1:1/korvo/x.btr?sslmode=bogus",
       "sslmode: \"bogus\" is not one of disable, allow, prefer, require, verify-ca, verify-full"},
      {"postgresql://127.0.0.1:1/korvo/x.btr?connect_timeout=abc", "connect_timeout: \"abc\" is not a whole number"},
      {"postgresql://127.0.0.1:1/korvo", "it names no file"},
  };
  for (const ServerName &c : cases) {
    // Single quotes keep the shell from treating the ? as a file pattern.
    const Outcome o = Shell(std::string("stat '") + c.name + "'");
    // The code is 1, not 2: the name is acceptable as an argument, and it is opening it that
    // fails.
    EXPECT_EQ(o.code, 1) << c.name;
    EXPECT_NE(o.err.find(c.told), std::string::npos) << o.err;
  }
}

TEST_F(Executable, ADatabaseTheServerLacksIsToldInItsWords) {
  const char *uri = std::getenv("KORVO_TEST_PG");
  if (uri == nullptr) GTEST_SKIP() << "no PostgreSQL server: set KORVO_TEST_PG to a location URI";
  const std::string u = uri;
  // The search for the slash runs back from the '?', so a slash inside the query is not taken;
  // with no '?', q is npos and the whole URI is searched. A location ending in
  // "/db?sslmode=disable" thus becomes "/korvo_no_such_database/x.btr?sslmode=disable", keeping
  // the server and its options.
  const std::size_t q = u.find('?'), slash = u.rfind('/', q);
  const Outcome o = Shell("stat '" + u.substr(0, slash) + "/korvo_no_such_database/x.btr" +
                          (q == std::string::npos ? "" : u.substr(q)) + "'");
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("status 91 (Server Error): "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("database \"korvo_no_such_database\" does not exist"), std::string::npos) << o.err;
}

TEST_F(Executable, MissingFileIsNamedWithItsStatus) {
  const Outcome o = Shell("stat missing.btr");
  EXPECT_EQ(o.err, "korvo: missing.btr: cannot open it: status 12 (File Not Found)\n");
}

}  // namespace
}  // namespace korvo::tool
