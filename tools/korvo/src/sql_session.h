// korvo sql's SQLite connection: an in-memory database that holds nothing
// but the record files' tables, and takes only statements that read. The
// authoriser refuses every statement that would write, attach a database
// or change a setting (before it runs: nothing is written), and the
// connection can attach nothing, so the record files (SQLite databases
// themselves) are never opened by it: only through BTRCALL, read-only.
#ifndef KORVO_TOOL_SQL_SESSION_H
#define KORVO_TOOL_SQL_SESSION_H

#include "sql_output.h"
#include "sql_table.h"

#include <memory>
#include <ostream>
#include <string>

struct sqlite3;

namespace korvo::tool {

class SqlSession {
 public:
  SqlSession(SqlFormat format, std::ostream &out);
  ~SqlSession();
  SqlSession(const SqlSession &) = delete;
  SqlSession &operator=(const SqlSession &) = delete;

  // The record file `path` as the table `name`; before Lock. Throws ToolError.
  void Add(const std::string &name, const std::string &path);
  // From here on only reading statements run.
  void Lock();

  // Runs every statement in `text`, printing their rows. False, with the
  // reason in *error (SQLite's message), at the first that fails.
  bool Run(const std::string &text, std::string *error);

  // The commands of the prompt (.tables, .schema [TABLE], .help; .quit is
  // the caller's). False, with *error, for one it does not know.
  bool Command(const std::string &line, std::string *error);

 private:
  static int Authorize(void *self, int action, const char *, const char *b, const char *, const char *);

  std::ostream &out_;
  SqlFormat format_;
  sqlite3 *db_ = nullptr;
  std::unique_ptr<RecordTables> tables_;
  std::string refused_;  // why the authoriser refused the statement being prepared
};

}  // namespace korvo::tool

#endif  // KORVO_TOOL_SQL_SESSION_H
