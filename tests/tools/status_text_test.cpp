// Every status the utility may report reads as "status N (Text)", with the
// record manager's text for each status its header names.
#include "status_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace korvo::tool {
namespace {

// The statuses as the header names them, read from the header itself so
// that a status added there is checked here without anyone listing it.
std::map<int, std::string> NamedStatuses() {
  std::ifstream in(KORVO_BTRCALL_HEADER);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string header = text.str();
  const std::regex named(R"((BSTATUS_\w+)\s*=\s*(\d+))");
  std::map<int, std::string> statuses;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), named);
       it != std::sregex_iterator(); ++it)
    statuses[std::stoi((*it)[2])] = (*it)[1];
  return statuses;
}

TEST(StatusText, EveryCodeHasTheMessageFormAndEveryNamedOneItsText) {
  const std::map<int, std::string> named = NamedStatuses();
  // The one the old copy missed, so the reading of the header is known to work.
  ASSERT_EQ(named.count(BSTATUS_CREATE_IO), 1u) << KORVO_BTRCALL_HEADER;
  for (int status = 0; status <= 99; ++status) {
    const std::string text = StatusText(status);
    const std::string prefix = "status " + std::to_string(status) + " (";
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    ASSERT_EQ(text.back(), ')') << text;
    const std::string name = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    EXPECT_FALSE(name.empty()) << status;
    if (named.count(status) != 0) {
      EXPECT_EQ(name.find("Unknown"), std::string::npos) << named.at(status) << ": " << text;
    }
  }
  EXPECT_EQ(StatusText(BSTATUS_CREATE_IO), "status 25 (Create I/O Error)");
}

}  // namespace
}  // namespace korvo::tool
