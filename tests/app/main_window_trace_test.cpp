// The program's windows under the call trace (app.WindowTrace sets
// KORVO_RECMGR_TRACE for them): opening the company file and walking it
// shows in the trace, one line per call.
#include "sample_companies.h"
#include "window_fixture.h"

#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

std::string TraceSince(const std::string &path, std::uintmax_t from) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(WindowTest, TheWindowsCallsAreInTheTrace) {
  const char *trace = std::getenv("KORVO_RECMGR_TRACE");
  if (trace == nullptr || *trace == '\0') GTEST_SKIP() << "run as app.WindowTrace, which sets KORVO_RECMGR_TRACE";
  const std::uintmax_t before = std::filesystem::exists(trace) ? std::filesystem::file_size(trace) : 0;
  MakeFile({Acme, Bolt});
  Choose(w->Test1);
  Click(w->CmdNext);
  EXPECT_EQ(Shown().Code, "B02");
  const std::string lines = TraceSince(trace, before);
  for (const char *line : {R"(op=0 "Open" keynum=-?\d+ len=- name="[^"]*Company\.btr" status=0 "Success" )",
                           R"(op=6 "Get Next" keynum=0 len=\d+/\d+ key=[0-9a-f]+ status=0 "Success" )"})
    EXPECT_TRUE(std::regex_search(lines, std::regex(line))) << line << " not in\n" << lines;
}

}  // namespace
