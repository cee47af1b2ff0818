// The manual and the command line are held to each other: korvo(1) has a
// part for every command, naming the arguments and options the command
// takes, no more; `korvo help COMMAND` shows that part; btrcall(3) names
// every constant of the header.
#include "korvo_fixture.h"
#include "manual.h"

#include <regex>
#include <set>

namespace korvo::tool {
namespace {

// The first words of the lines of one section of a help text ("Options:").
std::vector<std::string> SectionNames(const std::string &help, const std::string &section) {
  // Nothing is collected until the heading is met, and the first line after it that is not
  // indented, a blank one included, ends the section. A missing section gives an empty list, which
  // Commands() takes as "nothing below this command".
  std::vector<std::string> names;
  std::istringstream in(help);
  bool on = false;
  for (std::string line; std::getline(in, line);) {
    if (line == section + ":") {
      on = true;
    } else if (on && line.rfind("   ", 0) == 0) {
      // Tested before the two-space case, because a line with three leading spaces begins with two
      // as well and would be taken for a name.
      continue;  // a description's wrapped line
    } else if (on && line.rfind("  ", 0) == 0) {
      // When nothing follows the name, find gives npos and substr simply runs to the end of the
      // line.
      std::string first = line.substr(2, line.find(' ', 2) - 2);
      // Keeps what follows the last comma, so "-h,--help" becomes "--help".
      for (std::size_t comma; (comma = first.find(',')) != std::string::npos;) first.erase(0, comma + 1);
      names.push_back(first);
    } else if (on) {
      break;
    }
  }
  return names;
}

// An empty string gives no words, so Commands() with no argument asks for plain "help".
std::vector<std::string> Words(const std::string &command) {
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

class Manual : public KorvoTest {
 protected:
  // Every command the command line takes, "index add" for one under another.
  std::vector<std::string> Commands(const std::string &under = {}) const {
    // Walks the tree of commands through the help itself: it asks for the help of each name it
    // finds and ends where a help text has no Subcommands section.
    std::vector<std::string> args = {"help"};
    for (const std::string &w : Words(under)) args.push_back(w);
    std::vector<std::string> all;
    for (const std::string &name : SectionNames(Run(args).out, "Subcommands")) {
      const std::string command = under.empty() ? name : under + " " + name;
      const std::vector<std::string> below = Commands(command);
      // Only leaves are listed. "index" has "index add" below it, so the group's own name is left
      // out.
      if (below.empty()) all.push_back(command);
      all.insert(all.end(), below.begin(), below.end());
    }
    return all;
  }
};

TEST_F(Manual, HasAPartForEachCommandAndNoOther) {
  std::set<std::string> parts;
  // Filling the set alone would hide a part that is there twice, so each insertion must be a new
  // one.
  for (const ManualPart &part : ManualParts()) EXPECT_TRUE(parts.insert(part.command).second) << part.command;
  std::set<std::string> commands;
  for (const std::string &command : Commands()) commands.insert(command);
  EXPECT_EQ(parts, commands);
  // Two empty sets would be equal too; these two names show that both levels were really read.
  EXPECT_TRUE(commands.count("index add") == 1 && commands.count("export") == 1);
}

TEST_F(Manual, EachPartNamesWhatItsCommandTakes) {
  for (const ManualPart &part : ManualParts()) {
    SCOPED_TRACE(part.command);
    std::vector<std::string> args = {"help"};
    for (const std::string &w : Words(part.command)) args.push_back(w);
    const Outcome help = Run(args);
    ASSERT_EQ(help.code, 0) << help.err;
    std::vector<std::string> options = SectionNames(help.out, "Options");
    // The parts do not list --help, so it is taken out before the comparison.
    std::erase(options, "--help");
    EXPECT_EQ(std::set<std::string>(part.options.begin(), part.options.end()),
              std::set<std::string>(options.begin(), options.end()));
    // Compared as lists, because the order of positionals matters; the options above are compared
    // as sets.
    EXPECT_EQ(part.positionals, SectionNames(help.out, "Positionals"));
    EXPECT_NE(help.out.find(part.text), std::string::npos) << "the help shows the part:\n" << help.out;
  }
}

TEST_F(Manual, TheHelpShowsExamplesAndWhereTheFormatsAre) {
  const Outcome help = Run({"--help"});
  EXPECT_NE(help.out.find(std::string("Examples:\n") + ManualExamples()), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("man korvo (DESCRIPTIONS, CSV, UNFORMATTED FILES)"), std::string::npos) << help.out;
  const Outcome part = Run({"help", "export"});
  EXPECT_NE(part.out.find("    korvo export Company.btr companies.csv --key 1\n"), std::string::npos) << part.out;
  EXPECT_EQ(part.out.find("*"), std::string::npos) << "no markup of the page:\n" << part.out;
}

TEST_F(Manual, BtrcallNamesEveryConstantOfTheHeader) {
  const std::string header = Read(KORVO_BTRCALL_HEADER);
  const std::string page = Read(KORVO_MAN_DIR "/btrcall.3.scd");
  ASSERT_FALSE(page.empty());
  // The first group catches enumerators at the start of an indented line, the second the KORVO_
  // macros. Just one of them matches for each hit.
  const std::regex constant(R"(\n\s+(B[A-Z]+_[A-Z0-9_]+) = |#define (KORVO_[A-Z_]+) )");
  int seen = 0;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), constant); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
    if (name == "KORVO_BTRCALL_H" || name == "KORVO_RECMGR_EXPORT") continue;
    ++seen;
    // An underscore is a word character, so \b keeps a longer constant on the page from standing
    // in for a shorter one that begins the same way.
    EXPECT_TRUE(std::regex_search(page, std::regex("\\b" + name + "\\b"))) << name << " is not in btrcall(3)";
  }
  // Guards against a change in the header's layout that the pattern no longer matches, which would
  // leave the loop with nothing to test.
  EXPECT_GT(seen, 150);
}

}  // namespace
}  // namespace korvo::tool
