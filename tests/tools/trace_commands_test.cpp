// The utility under the call trace, as a user runs it: each command's calls
// are in the trace, the owner's name given by --owner-file never is.
#include "korvo_fixture.h"

#include <regex>

#include "trace_check.h"

namespace korvo::tool {
namespace {

class TracedCommands : public ExecutableTest, public testing::WithParamInterface<int> {};

TEST_P(TracedCommands, TraceEveryCallButNeverTheOwnersName) {
  const std::string name = "Hq4Tz8";
  Write("owner.txt", name + "\n");
  std::string json = kCompanyJson;
  json.insert(json.rfind('}'), ", \"owner\": {\"mode\": " + std::to_string(GetParam()) + "}");
  Write("o.json", json);
  const Outcome o = Script(
      "export KORVO_RECMGR_TRACE=\"$PWD/trace.log\" KORVO_RECMGR_TRACE_DATA=1 KORVO_RECMGR_OWNER_COST=min\n"
      "{ \"$KORVO\" create o.btr o.json --owner-file owner.txt &&\n"
      "  printf 'Code,Name\\nC1,Smith\\nC2,Jones\\n' | \"$KORVO\" import o.btr - --owner-file owner.txt &&\n"
      "  \"$KORVO\" stat o.btr --owner-file owner.txt && \"$KORVO\" export o.btr --owner-file owner.txt &&\n"
      "  \"$KORVO\" check o.btr --owner-file owner.txt; } >stdout.txt 2>stderr.txt");
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string trace = Read(Path("trace.log"));
  EXPECT_TRUE(std::regex_search(trace, std::regex(R"(op=0 "Open" keynum=0 len=- name="[^"]*o\.btr" status=0 )")))
      << trace;
  EXPECT_TRUE(std::regex_search(trace, std::regex(R"(op=15 "Stat" keynum=0 len=\d+/\d+ status=0 )"))) << trace;
  test::ExpectNotInTrace(name, trace);
}

INSTANTIATE_TEST_SUITE_P(OwnerModes, TracedCommands, testing::Values(0, 1, 2));

}  // namespace
}  // namespace korvo::tool
