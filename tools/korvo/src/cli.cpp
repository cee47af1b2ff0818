/*
 * Turns an argument vector into one command run and one exit status. RunKorvo declares the
 * commands with CLI11, binding their options to fields of one Commands object, and pairs each
 * top-level command with a runner that reads those fields only when it is called. After the
 * declarations the manual text is attached, the first word is checked against the known names, and
 * the line is parsed. Leftover arguments are refused before the owner source is set and the parsed
 * command's runner starts. Parser errors end as wrong usage, while exceptions out of a command end
 * as failure, both reported on the console's error stream.
 */
#include "cli.h"

#include "commands.h"
#include "errors.h"
#include "manual.h"
#include "owner_name.h"

#include <CLI/CLI.hpp>

#include <korvo/btrcall.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <new>

namespace korvo::tool {
namespace {

// Returned when a command throws. A command may also return its own nonzero status, which RunKorvo
// passes on unchanged.
constexpr int kFailed = 1;
constexpr int kWrongUsage = 2;

using Runner = std::function<int()>;

// CLI11 keeps references to these fields and writes them during parse, so the object must stay in
// place until the chosen runner has returned.
struct Commands {
  CreateOptions create;
  DescribeOptions describe;
  StatOptions stat;
  ImportOptions import;
  ExportOptions export_;
  SaveOptions save;
  LoadOptions load;
  CheckOptions check;
  SqlOptions sql;
  CopyOptions copy;
  // Shared by the commands that take --owner-file: one run executes one command, so they cannot
  // overwrite each other's value. Stays empty when the option is not given.
  std::string ownerFile;
  IndexAddOptions indexAdd;
  IndexDropOptions indexDrop;
};

// Extra arguments get past the parser and are refused afterwards (Extras):
// the parser's own message names them in reverse order.
CLI::App *AddSubcommand(CLI::App &parent, const std::string &name, const std::string &about) {
  CLI::App *sub = parent.add_subcommand(name, about);
  sub->allow_extras();
  return sub;
}

// The runners list serves twice: RunKorvo looks up the first word among its names before parsing,
// and afterwards runs the entry whose command was parsed. A top-level command left out of it would
// be reported as unknown.
CLI::App *AddCommand(CLI::App &app, std::vector<std::pair<CLI::App *, Runner>> &runners,
                     const std::string &name, const std::string &about, Runner run) {
  CLI::App *sub = AddSubcommand(app, name, about);
  runners.emplace_back(sub, std::move(run));
  return sub;
}

// Both strings are bound by reference. FILE is declared first, so it takes the first positional
// word, and what the caller adds afterwards takes the following ones.
void AddFile(CLI::App *sub, std::string &file, std::string &ownerFile) {
  sub->add_option("FILE", file, "The record file")->required();
  sub->add_option("--owner-file", ownerFile,
                  "Read the owner's name of FILE from this file (without it, a file that needs the name asks "
                  "for it on the terminal)")
      ->type_name("PATH");
}

void AddKey(CLI::App *sub, int &key) {
  sub->add_option("--key", key, "Write the records in the order of key N (default: the file's lowest key)")
      ->type_name("N")
      ->check(CLI::Range(0, KORVO_MAX_KEYS - 1));
}

// The commands given, outermost first: {index, add}, {export}, or none.
std::vector<const CLI::App *> ParsedCommands(const CLI::App &app) {
  std::vector<const CLI::App *> chain;
  // Without a filter, get_subcommands() gives only the subcommands that were parsed. Taking the
  // front is enough because app and index each accept exactly one. For "index add" the walk goes
  // from app to index to add, whose empty list ends it.
  for (const CLI::App *at = &app; !at->get_subcommands().empty();) chain.push_back(at = at->get_subcommands().front());
  return chain;
}

// The command a mistake belongs to ("export", "index add"), empty when it
// is the command line's own: the message points at that command's help.
std::string ParsedCommand(const CLI::App &app) {
  std::string path;
  for (const CLI::App *sub : ParsedCommands(app)) path += (path.empty() ? "" : " ") + sub->get_name();
  return path;
}

// The text ends with its own newline, so callers append none.
std::string HelpHint(const std::string &command) {
  return command.empty() ? "Run korvo help for the commands.\n" : "Run korvo help " + command + " for its arguments.\n";
}

// Arguments the command does not take, named in the order given.
int Extras(const CLI::App &app, const Console &console) {
  const std::vector<const CLI::App *> chain = ParsedCommands(app);
  // Only the innermost command is asked, since that is where unmatched words collect: "korvo stat
  // a.btr x y" leaves x and y on stat. An empty chain has no last element, hence the test before
  // back().
  const std::vector<std::string> extra = chain.empty() ? std::vector<std::string>{} : chain.back()->remaining();
  // Zero means the run may go on, not that it is finished; RunKorvo returns only on a nonzero
  // answer.
  if (extra.empty()) return 0;
  std::string list;
  for (const std::string &e : extra) list += (list.empty() ? "" : " ") + e;
  console.err << "korvo: " << (extra.size() == 1 ? "The following argument was not expected: "
                                                 : "The following arguments were not expected: ")
              << list << '\n'
              << HelpHint(ParsedCommand(app));
  return kWrongUsage;
}

// korvo help [COMMAND [SUBCOMMAND]]: what --help prints, without the dashes.
int PrintHelp(const CLI::App &app, const std::vector<std::string> &words, const Console &console) {
  const CLI::App *at = &app;
  std::string asked;  // "index add"
  for (const std::string &word : words) {
    // The word is appended before the lookup, so a failure names the whole path tried: "help index
    // foo" reports "index foo".
    asked += (asked.empty() ? "" : " ") + word;
    const CLI::App *sub = nullptr;
    // The filter that accepts everything makes CLI11 list the declared subcommands. The call
    // without a filter would list the parsed ones, and here only help itself was parsed.
    for (const CLI::App *candidate : at->get_subcommands([](const CLI::App *) { return true; }))
      if (candidate->get_name() == word) sub = candidate;
    if (sub == nullptr) {
      console.err << "korvo: no command \"" << asked << "\"\n" << HelpHint("");
      return kWrongUsage;
    }
    at = sub;
  }
  // Not help(): it would describe the help command itself, parsed just now.
  const std::string usage = app.get_name() + (asked.empty() ? "" : " " + asked);
  // With no words, `at` is still the app and the usage name is plain "korvo"; for "help index add"
  // it is "korvo index add".
  console.out << at->get_formatter()->make_help(at, usage, CLI::AppFormatMode::Normal);
  return 0;
}

// Each command's help ends with its part of the manual, then `common`.
void AddManualParts(CLI::App &parent, const std::string &path, const std::string &common) {
  // Walks the declared commands, so it has to run after the last one is added; a later one would
  // get no footer.
  for (CLI::App *sub : parent.get_subcommands([](const CLI::App *) { return true; })) {
    const std::string name = path.empty() ? sub->get_name() : path + " " + sub->get_name();
    std::string footer = common;
    // Parts are matched by full path, "index add" rather than "add". A command without a part
    // keeps `common` alone as its footer.
    for (const ManualPart &part : ManualParts())
      if (part.command == name) footer = part.text + "\n" + common;
    sub->footer(footer);
    AddManualParts(*sub, name, common);
  }
}

}  // namespace

int RunKorvo(int argc, const char *const *argv, const Console &console) {
  CLI::App app("Makes and maintains record files.", "korvo");
  // The maximum matters as much as the minimum: once one subcommand is taken, CLI11 treats later
  // words as positionals even if they name commands. That is how "korvo help index add" hands both
  // words to help.
  app.require_subcommand(1, 1);
  const std::string common =
      "Run korvo help COMMAND (or korvo COMMAND --help) for a command's arguments.\n"
      "Exit status: 0 done, 1 failed (also when the file lacks what the command line names:\n"
      "a key, a field), 2 wrong usage (the command line itself).";
  app.footer(std::string("Examples:\n") + ManualExamples() +
             "\nThe JSON description, CSV and the unformatted format of save and load:\n"
             "man korvo (DESCRIPTIONS, CSV, UNFORMATTED FILES).\n" +
             common);
  app.set_version_flag("--version", "korvo " KORVO_VERSION, "Print the utility's version");
  // app.exit calls this for real errors, with the subcommands reached so far already recorded.
  // Leaving out FILE after export therefore points at "korvo help export", not at the general
  // list.
  app.failure_message([](const CLI::App *top, const CLI::Error &e) {
    return "korvo: " + std::string(e.what()) + "\n" + HelpHint(ParsedCommand(*top));
  });

  // The runners capture this object and the other locals by reference. They are called before
  // RunKorvo returns, and must not be kept beyond it.
  Commands c;
  std::vector<std::pair<CLI::App *, Runner>> runners;
  const Console &con = console;

  CLI::App *create = AddCommand(app, runners, "create", "Create an empty record file from a JSON description",
                                [&] { return RunCreate(c.create, con); });
  AddFile(create, c.create.file, c.ownerFile);
  create->add_option("DESCRIPTION", c.create.description, "The JSON description")->required();
  create->add_flag("--replace", c.create.replace, "Replace the file if it exists");

  CLI::App *describe = AddCommand(app, runners, "describe", "Print the file's JSON description",
                                  [&] { return RunDescribe(c.describe, con); });
  AddFile(describe, c.describe.file, c.ownerFile);

  CLI::App *stat = AddCommand(app, runners, "stat", "Print the file's layout and record count",
                              [&] { return RunStat(c.stat, con); });
  AddFile(stat, c.stat.file, c.ownerFile);
  stat->add_flag("--json", c.stat.json, "Print JSON");

  CLI::App *import = AddCommand(app, runners, "import", "Add the records of a CSV file, all or none",
                                [&] { return RunImport(c.import, con); });
  AddFile(import, c.import.file, c.ownerFile);
  import->add_option("CSV", c.import.csv, "The CSV file, - for standard input")->required();

  CLI::App *export_ = AddCommand(app, runners, "export", "Write the records as CSV",
                                 [&] { return RunExport(c.export_, con); });
  AddFile(export_, c.export_.file, c.ownerFile);
  export_->add_option("CSV", c.export_.csv, "The CSV file to write (default: standard output)");
  AddKey(export_, c.export_.key);

  CLI::App *save = AddCommand(app, runners, "save", "Write the records in the unformatted format",
                              [&] { return RunSave(c.save, con); });
  AddFile(save, c.save.file, c.ownerFile);
  save->add_option("OUT", c.save.out, "The file to write")->required();
  AddKey(save, c.save.key);

  CLI::App *load = AddCommand(app, runners, "load", "Add the records of an unformatted file, all or none",
                              [&] { return RunLoad(c.load, con); });
  AddFile(load, c.load.file, c.ownerFile);
  load->add_option("IN", c.load.in, "The unformatted file to read")->required();

  CLI::App *copy = AddCommand(app, runners, "copy", "Copy a file to another name or location, all records or none",
                              [&] { return RunCopy(c.copy, con); });
  copy->add_option("SRC", c.copy.from, "The record file to copy")->required();
  copy->add_option("DST", c.copy.to, "The new file: a path, or a server name (postgresql://host/db/NAME)")
      ->required();
  copy->add_flag("--replace", c.copy.replace, "Replace DST if it exists");
  copy->add_option("--owner-file", c.ownerFile,
                   "Read the owner's name of SRC from this file; DST gets the same owner (without it, the name "
                   "is asked for on the terminal)")
      ->type_name("PATH");
  // RunCopy takes a negative mode to mean the source's own; the range check keeps the command line
  // from passing one explicitly.
  copy->add_option("--owner-mode", c.copy.ownerMode,
                   "Give DST the owner of SRC in access mode N (0 to 3) instead of SRC's own")
      ->type_name("N")
      ->check(CLI::Range(0, 3));

  CLI::App *sql = AddCommand(app, runners, "sql", "Query the records with SQL, read-only",
                             [&] { return RunSql(c.sql, con); });
  AddFile(sql, c.sql.file, c.ownerFile);
  sql->add_option("QUERY", c.sql.query,
                  "The SQL to run over the table records (default: statements from standard input, at a prompt "
                  "on a terminal)");
  // Kept so that --json can exclude it: giving both is a parse error, and so wrong usage.
  CLI::Option *csv = sql->add_flag("--csv", c.sql.csv, "Print CSV, as export writes it");
  sql->add_flag("--json", c.sql.json, "Print JSON: an array of objects, one a row")->excludes(csv);
  // Each --attach takes one value and no more; otherwise it would also swallow the words after it,
  // such as the QUERY.
  sql->add_option("--attach", c.sql.attach, "Also make the record file FILE the table NAME, to join it (repeatable)")
      ->type_name("NAME=FILE")
      ->allow_extra_args(false)
      ->check(CLI::Validator(
          [](const std::string &value) -> std::string {
            // Splits at the first '=', so a file name may contain others: "b=x=y.btr" gives the
            // name b. Without any '=', substr returns the whole value and the npos test below
            // refuses it. "b=", "=f" and "1b=f" are refused for an empty file, an empty name and a
            // leading digit.
            const std::size_t equals = value.find('=');
            const std::string name = value.substr(0, equals);
            // The cast is needed because the character functions are undefined for negative char
            // values, which bytes above 127 can be.
            const bool identifier = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) &&
                                    std::all_of(name.begin(), name.end(), [](char ch) {
                                      return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
                                    });
            if (equals == std::string::npos || equals + 1 == value.size() || !identifier)
              return "\"" + value + "\" is not NAME=FILE with NAME a table name (letters, digits, _)";
            // An empty string is how a CLI11 validator accepts a value.
            return {};
          },
          ""));

  CLI::App *check = AddCommand(app, runners, "check", "Check the file and its key indexes",
                               [&] { return RunCheck(c.check, con); });
  AddFile(check, c.check.file, c.ownerFile);

  // Added without AddCommand because its runner has to choose between two children, which do not
  // exist yet. It gets its entry in runners below.
  CLI::App *index = app.add_subcommand("index", "Add a key to a file that has records, or drop one");
  index->require_subcommand(1, 1);
  CLI::App *indexAdd = AddSubcommand(*index, "add", "Add a key made of the description's fields, in order");
  AddFile(indexAdd, c.indexAdd.file, c.ownerFile);
  indexAdd->add_option("FIELD", c.indexAdd.fields, "A field of the file's description")->required();
  indexAdd->add_flag("--unique", c.indexAdd.unique, "No two records may share the key's value");
  CLI::App *indexDrop = AddSubcommand(*index, "drop", "Drop key N; the other keys keep their numbers");
  AddFile(indexDrop, c.indexDrop.file, c.ownerFile);
  indexDrop->add_option("N", c.indexDrop.key, "The key's number")->required()->check(CLI::Range(0, KORVO_MAX_KEYS - 1));
  runners.emplace_back(index, [&] {
    // Not add means drop, since index requires exactly one of its two subcommands.
    return indexAdd->parsed() ? RunIndexAdd(c.indexAdd, con) : RunIndexDrop(c.indexDrop, con);
  });

  std::vector<std::string> helpWords;
  CLI::App *help = AddCommand(app, runners, "help", "Print the commands, or a command's arguments",
                              [&] { return PrintHelp(app, helpWords, con); });
  help->add_option("COMMAND", helpWords, "The command (index add: both words)");

  AddManualParts(app, "", common);

  // Otherwise a misspelt command reads "A subcommand is required".
  const auto known = [&](const std::string &name) {
    for (const auto &entry : runners)
      if (entry.first->get_name() == name) return true;
    return false;
  };
  // A first word starting with '-' is left to the parser, as is an empty command line, which fails
  // there for want of a subcommand.
  if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
    console.err << "korvo: unknown command \"" << argv[1] << "\"\n" << HelpHint("");
    return kWrongUsage;
  }
  try {
    try {
      app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
      // CLI11 also throws for --help and --version; exit prints their text and returns 0. Its
      // other codes vary by error and are folded into the one wrong usage status. The inner try is
      // needed because ParseError is a std::exception, which the outer handler would report as a
      // failed command.
      const int code = app.exit(e, console.out, console.err);
      return code == 0 ? 0 : kWrongUsage;
    }
    // Comes before anything that touches a file, so a line with surplus words has no effect.
    if (const int refused = Extras(app, console)) return refused;
    UseOwnerSource(c.ownerFile);
    for (const auto &[sub, run] : runners)
      if (sub->parsed()) return run();
    // A fallback: a successful parse has one top-level command, and each of those has an entry in
    // runners.
    return kWrongUsage;
  } catch (const std::bad_alloc &) {
    // Caught ahead of std::exception, its base class, and reported with a fixed text that needs no
    // string built.
    console.err << "korvo: out of memory\n";
    return kFailed;
  } catch (const std::exception &e) {
    console.err << "korvo: " << e.what() << '\n';
    return kFailed;
  }
}

}  // namespace korvo::tool
