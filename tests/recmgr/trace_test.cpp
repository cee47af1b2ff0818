// The call trace, read as a user reads it: trace_caller's calls under
// KORVO_RECMGR_TRACE (and KORVO_RECMGR_TRACE_DATA), the file afterwards.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support.h"
#include "trace_caller.h"
#include "trace_check.h"

namespace korvo::test {
namespace {

// Runs a helper program through the shell with tracing set by environment variables, then checks
// the trace it leaves with regular expressions. The fixture builds the command, sends the helper's
// output to files in the test's directory and returns exit code and texts as an Outcome. The tests
// read the trace themselves, check the form of its lines and look for the calls they expect. Runs
// of one test share a trace path, so a test that compares two runs has to clear it between them.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// Inside single quotes the shell takes every character literally, so only the quote itself needs
// care: it closes the string, adds an escaped quote and reopens. a'b becomes 'a'\''b', and an
// empty string becomes '', still one argument.
std::string Quote(const std::string &s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A file that cannot be opened reads as "", so a missing trace shows up as a failed match in the
// caller.
std::string Slurp(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The newline at the end of the text adds no empty line: "a\nb\n" gives two, which lets the tests
// compare the size with a number of calls.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every field of a line, in its order; name, key and data only where the
// operation has them.
const std::regex kLine(
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z pid=\d+ tid=\d+( client=[0-9a-f]{32})? op=\d+ "[A-Za-z +0-9]+" )"
    R"(keynum=-?\d+ )"
    R"(len=(-|\d+/\d+)( name="[^"]*")?( key=[0-9a-f]+(\.\.\.)?)?( data=[0-9a-f]+(\.\.\.)?)? )"
    R"(status=\d+ "[A-Za-z /-]+" us=\d+\.\d$)");

class Trace : public ::testing::Test {
 protected:
  // Declared before file and trace, whose initializers use it; members are initialized in the
  // order of their declaration.
  TempDir dir;
  std::string file = dir.File("t.btr");
  std::filesystem::path trace = dir.path() / "trace.log";

  // trace_caller with `trace` (KORVO_RECMGR_TRACE's value, none when
  // empty) and, with `data`, KORVO_RECMGR_TRACE_DATA=1.
  Outcome Caller(const std::string &args, const std::string &where, bool data = false) const {
    // Both variables are removed first, so that a value in the environment of the test run cannot
    // switch tracing on in an untraced call.
    std::string env = "env -u KORVO_RECMGR_TRACE -u KORVO_RECMGR_TRACE_DATA KORVO_RECMGR_OWNER_COST=min";
    if (!where.empty()) env += " KORVO_RECMGR_TRACE=" + Quote(where);
    if (data) env += " KORVO_RECMGR_TRACE_DATA=1";
    // Each call overwrites these two files; the Outcome holds their texts, so an earlier one stays
    // valid after the next call.
    const std::filesystem::path out = dir.path() / "out.txt", err = dir.path() / "err.txt";
    // args goes in as it stands, so that it can hold several words; a caller quotes the parts that
    // need it, as Traced does with the file.
    const std::string cmd =
        env + " " KORVO_TRACE_CALLER " " + args + " >" + Quote(out.string()) + " 2>" + Quote(err.string());
    // This is a wait status, not an exit code: exit 3 comes back as 768 on Linux and is unpacked
    // to 3 below. Anything but a normal exit gives -1, which a check for 0 fails.
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  }
  Outcome Traced(const std::string &scenario, bool data = false) const {
    return Caller(Quote(file) + " " + scenario, trace.string(), data);
  }

  // The match covers the whole line, so text before or after the fields fails too. No lines at all
  // would pass, which is why the tests also look for a certain line or count.
  static void ExpectWellFormed(const std::vector<std::string> &lines) {
    for (const std::string &line : lines) EXPECT_TRUE(std::regex_match(line, kLine)) << line;
  }
};

struct SecretCase {
  const char *scenario;
  const char *line;  // a line the trace holds (a regex)
};

// GoogleTest finds this by the argument's type when it prints a parameter; otherwise a failure
// would show the bytes of two pointers.
void PrintTo(const SecretCase &c, std::ostream *os) { *os << c.scenario; }

// Every call whose buffers carry an owner's name (or a name a password).
const SecretCase kSecretCases[] = {
    {"set-owner", R"(op=29 "Set Owner" keynum=0 len=- status=0 "Success")"},
    {"set-owner-biased", R"(op=129 "Set Owner\+100" keynum=0 len=- status=0 )"},
    {"set-owner-again", R"(op=29 "Set Owner" keynum=0 len=- status=50 "Owner Already Set")"},
    {"set-owner-reads-free", R"(op=29 "Set Owner" keynum=1 len=- status=0 )"},
    // On a server modes 2 and 3 give 1 and set nothing.
    {"set-owner-encrypted", R"(op=29 "Set Owner" keynum=2 len=- status=(0|1) )"},
    {"open-named", R"(op=0 "Open" keynum=0 len=- name="[^"]+" status=0 )"},
    {"open-wrong-name", R"(op=0 "Open" keynum=0 len=- name="[^"]+" status=51 "Invalid Owner")"},
    {"open-unowned-named", R"(op=0 "Open" keynum=0 len=- name="[^"]+" status=0 )"},
    {"clear-owner", R"(op=30 "Clear Owner" keynum=0 len=- status=0 )"},
    {"create", R"(op=14 "Create" keynum=0 len=512/512 name="[^"]+" status=0 )"},
    {"buffers-reused", R"(op=2 "Insert" keynum=0 len=32/32 key=024339000000( data=[0-9a-f]+)? status=0 )"},
    {"unknown-op", R"(op=99 "unknown" keynum=0 len=- status=1 "Invalid Operation")"},
    {"invalid-bias", R"(op=529 "Set Owner\+500" keynum=0 len=- status=1 )"},
    {"password-name", R"(op=0 "Open" keynum=0 len=- name="postgresql://127\.0\.0\.1:1/db/x\.btr\?\.\.\." status=11 )"},
};

class SecretsNeverTraced : public Trace, public ::testing::WithParamInterface<std::tuple<SecretCase, bool>> {};

TEST_P(SecretsNeverTraced, WithOrWithoutRecords) {
  const auto &[c, data] = GetParam();
  const Outcome o = Traced(c.scenario, data);
  // Checked first, since a helper that stopped early could leave a trace without the secret only
  // because the call was never made.
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::string text = Slurp(trace);
  ExpectWellFormed(Lines(text));
  // The absence of a secret proves something only if the call that carried it was traced.
  EXPECT_TRUE(std::regex_search(text, std::regex(c.line))) << c.line << " not in\n" << text;
  // All three are looked for in each case, whichever of them the scenario uses.
  for (const std::string &secret : {kOwner, kWrongOwner, kPassword}) ExpectNotInTrace(secret, text);
  if (!data) {
    EXPECT_EQ(text.find(" data="), std::string::npos) << text;
  }
}

// 14 cases, each without and with record data, make 28 tests; a new row gets both.
INSTANTIATE_TEST_SUITE_P(Table, SecretsNeverTraced,
                         ::testing::Combine(::testing::ValuesIn(kSecretCases), ::testing::Bool()));

TEST_F(Trace, OneLinePerCallWithKeyStatusAndRecordOnlyWhenAsked) {
  ASSERT_EQ(Traced("walk").code, 0);
  const std::string plain = Slurp(trace);
  // Without this the second text could still hold the first run's lines, and the count of 13 would
  // not fit.
  std::filesystem::remove(trace);
  ASSERT_EQ(Traced("walk", true).code, 0);
  const std::string data = Slurp(trace);
  for (const std::string *text : {&plain, &data}) {
    const std::vector<std::string> lines = Lines(*text);
    ExpectWellFormed(lines);
    // Make: Create, Open, three Inserts, Close; then Open, four reads,
    // Close, Reset.
    EXPECT_EQ(lines.size(), 13u) << *text;
    // Where data is optional one pattern serves both runs; Get First+50 and the Get Equal that
    // finds nothing must show none even when records are asked for. The keys are 6-byte lstrings:
    // 024332000000 is length 2, "C2" and three zeros. A bias is part of the number, as in 105 = 5
    // + 100.
    for (const char *line : {
             R"(op=14 "Create" keynum=0 len=64/64 name="[^"]+" status=0 "Success" )",
             R"(op=105 "Get Equal\+100" keynum=0 len=32/32 key=024332000000( data=[0-9a-f]{64})? status=0 "Success" )",
             R"(op=6 "Get Next" keynum=0 len=32/32 key=024333000000( data=[0-9a-f]{64})? status=0 )",
             R"(op=62 "Get First\+50" keynum=0 len=32/32 key=024331000000 status=0 )",
             R"(op=5 "Get Equal" keynum=0 len=32/32 key=024337000000 status=4 "Key Not Found" )",
             R"(op=28 "Reset" keynum=0 len=- status=0 )"})
      EXPECT_TRUE(std::regex_search(*text, std::regex(line))) << line << " not in\n" << *text;
  }
  // The record's name field ("smith") is no key of the walk: it shows
  // only with the records.
  EXPECT_EQ(plain.find(Hex("smith")), std::string::npos) << plain;
  EXPECT_NE(data.find(Hex("smith")), std::string::npos) << data;
  // The table above accepts any name in the Create line; only off a server is it compared with the
  // path the helper was given.
  if (!OnServer()) {
    EXPECT_NE(plain.find("name=\"" + file + "\""), std::string::npos) << plain;
  }
}

// A client identity's calls say whose they are; the process's own, named
// or not, shows none.
TEST_F(Trace, ShowsTheClientIdentity) {
  // In the last pattern op= follows tid= directly, so a client field in that line would fail it.
  ASSERT_EQ(Traced("client").code, 0);
  const std::string text = Slurp(trace);
  ExpectWellFormed(Lines(text));
  // Ending in op= ties the identity to the operation of the same line.
  const std::string client = " client=c100000000000000000000000000002a op=";
  for (const char *op : {R"(0 "Open")", R"(5 "Get Equal")", R"(1 "Close")"})
    EXPECT_TRUE(std::regex_search(text, std::regex(client + op))) << op << " not in\n" << text;
  // The block is the client's: the process's own gets no further with it.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(tid=\d+ op=12 "Get First" keynum=0 len=32/32 status=3 )")))
      << text;
}

TEST_F(Trace, CutsKeysAt32BytesAndRecordsAt64) {
  ASSERT_EQ(Traced("long", true).code, 0);
  std::string key, record;
  // The one-character string keeps the zero byte that a C string would lose, so key begins 000102
  // and ends in 1f, and record ends in 3f.
  for (int i = 0; i < 32; ++i) key += Hex(std::string(1, static_cast<char>(i)));
  for (int i = 0; i < 64; ++i) record += Hex(std::string(1, static_cast<char>(i)));
  // The dots must follow the last expected digit directly, so a cut one byte later fails as well.
  const std::string line = R"(op=12 "Get First" keynum=0 len=100/100 key=)" + key + R"(\.\.\. data=)" + record +
                           R"(\.\.\. status=0 )";
  EXPECT_TRUE(std::regex_search(Slurp(trace), std::regex(line))) << Slurp(trace);
}

TEST_F(Trace, ProcessesAndThreadsSharingTheFileWriteWholeLines) {
  // Made without a trace, so that these calls add nothing to the lines counted below.
  ASSERT_EQ(Caller(Quote(file) + " make", "").code, 0);
  constexpr int kProcesses = 3, kThreads = 4, kCalls = 150;
  // Not run through Caller, which waits for its child: these processes have to overlap.
  const std::string one = "env KORVO_RECMGR_TRACE=" + Quote(trace.string()) +
                          " KORVO_RECMGR_TRACE_DATA=1 " KORVO_TRACE_CALLER " " + Quote(file) + " threads " +
                          std::to_string(kThreads) + " " + std::to_string(kCalls);
  std::string all;
  for (int p = 0; p < kProcesses; ++p) all += one + " >" + Quote((dir.path() / std::to_string(p)).string()) + " & ";
  // A plain wait returns 0 whatever its children returned, so the helpers' own results are read
  // from their output files below.
  ASSERT_EQ(std::system((all + "wait").c_str()), 0);
  for (int p = 0; p < kProcesses; ++p) EXPECT_EQ(Slurp(dir.path() / std::to_string(p)), "0\n") << p;
  // 3 * (4 * (150 + 2) + 1) = 1827 lines are due. A lost line changes the count, and two lines
  // mixed together break the pattern.
  const std::vector<std::string> lines = Lines(Slurp(trace));
  // Each thread: Open, the calls, Close; each process a Reset.
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kProcesses * (kThreads * (kCalls + 2) + 1)));
  ExpectWellFormed(lines);
}

TEST_F(Trace, AFileThatCannotBeOpenedIsSaidOnceAndCallsGoOn) {
  const Outcome untraced = Caller(Quote(file) + " walk", "");
  // The directory is never made, so opening fails with the system's "No such file or directory",
  // which the expected message quotes.
  const std::string nowhere = (dir.path() / "no such directory" / "trace.log").string();
  const Outcome o = Caller(Quote(file) + " walk", nowhere);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, untraced.out);
  const std::vector<std::string> said = Lines(o.err);
  // One line for a walk of 13 calls shows that the message is not repeated per call. It is an
  // ASSERT because said[0] is read next.
  ASSERT_EQ(said.size(), 1u) << o.err;
  EXPECT_EQ(said[0], "korvo-recmgr: KORVO_RECMGR_TRACE: cannot open " + nowhere +
                         ": No such file or directory; calls are not traced");
  EXPECT_FALSE(std::filesystem::exists(nowhere));
}

TEST_F(Trace, DashIsStandardErrorAndUnsetIsNothing) {
  const Outcome untraced = Caller(Quote(file) + " walk", "");
  EXPECT_EQ(untraced.err, "");
  const Outcome o = Caller(Quote(file) + " walk", "-");
  // The trace must not mix with what the program itself prints.
  EXPECT_EQ(o.out, untraced.out);
  const std::vector<std::string> lines = Lines(o.err);
  EXPECT_EQ(lines.size(), 13u) << o.err;
  ExpectWellFormed(lines);
  EXPECT_FALSE(std::filesystem::exists(trace));
}

}  // namespace
}  // namespace korvo::test
