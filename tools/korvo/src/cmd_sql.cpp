/*
 * Runs SQL over record files: either the one query given, or statements read from standard input.
 * RunSql adds each file as a table and calls Lock after the last one, before any statement runs.
 * Converse gathers lines until SQLite finds the statement complete, then passes them to the
 * session in one piece. Between statements, a line starting with a dot is a command instead.
 */
#include "commands.h"

#include "errors.h"
#include "line_reader.h"
#include "sql_session.h"

#include <sqlite3.h>

namespace korvo::tool {
namespace {

bool IsCommand(const std::string &line) {
  const std::size_t start = line.find_first_not_of(" \t");
  return start != std::string::npos && line[start] == '.';
}

// For a line of blanks both searches give npos, which substr would answer with an exception; hence
// the empty string.
std::string Trimmed(const std::string &line) {
  const std::size_t start = line.find_first_not_of(" \t");
  const std::size_t end = line.find_last_not_of(" \t");
  return start == std::string::npos ? std::string() : line.substr(start, end - start + 1);
}

// Statements line by line until the input ends or .quit. On a terminal a
// failure is told and the prompt goes on; elsewhere (a script) it ends the
// command, naming the line its statement starts on.
int Converse(SqlSession &session, LineReader &reader, bool terminal, const Console &console) {
  std::string pending;
  std::size_t line = 0, startLine = 0;
  const auto failed = [&](const std::string &why, std::size_t at) {
    if (!terminal) throw ToolError("line " + std::to_string(at) + ": " + why);
    console.err << "korvo: " << why << '\n';
  };
  for (;;) {
    console.out.flush();  // the prompt writes to the terminal past the stream
    const std::optional<std::string> text = reader.Read(!pending.empty());
    if (!text) break;
    ++line;
    // Inside an open statement a leading dot is SQL, as in a line that goes on with .5.
    if (pending.empty() && IsCommand(*text)) {
      const std::string command = Trimmed(*text);
      if (command == ".quit" || command == ".exit") return 0;
      std::string why;
      if (!session.Command(command, &why)) failed(why, line);
      continue;
    }
    if (pending.empty()) {
      if (Trimmed(*text).empty()) continue;
      startLine = line;
    }
    pending += *text + "\n";
    // Looks for a closing semicolon outside strings and comments, so one inside quotes does not
    // end the statement.
    if (!sqlite3_complete(pending.c_str())) continue;
    std::string why;
    const std::string statements = std::move(pending);
    // A moved-from string holds an unspecified value; the next statement needs an empty one.
    pending.clear();
    if (!session.Run(statements, &why)) failed(why, startLine);
  }
  // The last statement may lack its semicolon: the end of the input closes it.
  if (!Trimmed(pending).empty()) {
    std::string why;
    if (!session.Run(pending, &why)) failed(why, startLine);
  }
  return 0;
}

}  // namespace

int RunSql(const SqlOptions &options, const Console &console) {
  SqlSession session(options.csv ? SqlFormat::Csv : options.json ? SqlFormat::Json : SqlFormat::Columns, console.out);
  session.Add("records", options.file);
  for (const std::string &attach : options.attach) {
    const std::size_t equals = attach.find('=');  // NAME=FILE, checked by the command line
    session.Add(attach.substr(0, equals), attach.substr(equals + 1));
  }
  session.Lock();
  if (options.query) {
    std::string why;
    if (!session.Run(*options.query, &why)) throw ToolError(why);
    return 0;
  }
  const bool terminal = console.in_is_terminal;
  if (terminal) {
    console.out << "Tables: records";
    for (const std::string &attach : options.attach) console.out << ", " << attach.substr(0, attach.find('='));
    console.out << ". End statements with ';'; .help for the commands.\n";
  }
  const std::unique_ptr<LineReader> reader = terminal ? TerminalLineReader() : StreamLineReader(console.in);
  return Converse(session, *reader, terminal, console);
}

}  // namespace korvo::tool
