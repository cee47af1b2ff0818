/*
 * SQL statements and dot commands run against an in-memory SQLite database whose tables stand for
 * record files. Tables are added first and Lock then puts the authoriser in place; Run prepares
 * and runs each statement in a text, while Command answers the lines that are not SQL. When
 * Authorize refuses something it leaves the reason in refused_, and Run reports that in place of
 * SQLite's own message.
 */
#include "sql_session.h"

#include "errors.h"

#include <sqlite3.h>

#include <cstring>
#include <sstream>

namespace korvo::tool {
namespace {

// What the authoriser refused, in the words of the statement.
const char *ActionName(int action) {
  switch (action) {
    case SQLITE_INSERT: return "INSERT";
    case SQLITE_UPDATE: return "UPDATE";
    case SQLITE_DELETE: return "DELETE";
    case SQLITE_ATTACH: return "ATTACH";
    case SQLITE_DETACH: return "DETACH";
    case SQLITE_PRAGMA: return "PRAGMA";
    case SQLITE_TRANSACTION: return "a transaction";
    case SQLITE_SAVEPOINT: return "SAVEPOINT";
    case SQLITE_ALTER_TABLE: return "ALTER TABLE";
    case SQLITE_REINDEX: return "REINDEX";
    case SQLITE_ANALYZE: return "ANALYZE";
    // Functions are refused only when they are load_extension, so that name fits every refusal
    // with this code.
    case SQLITE_FUNCTION: return "load_extension";
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_VTABLE:
      return "CREATE";
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_VTABLE:
      return "DROP";
    default: return "this statement";
  }
}

}  // namespace

SqlSession::SqlSession(SqlFormat format, std::ostream &out) : out_(out), format_(format) {
  // Without SQLite's mutexes the connection must not be used by two threads at once.
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    // A failed open can still leave a handle that has to be closed, and the message belongs to it,
    // so the text is copied first. A null handle means there was no memory for one.
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw ToolError("cannot start SQL: " + why);
  }
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_extended_result_codes(db_, 1);
  tables_ = std::make_unique<RecordTables>(db_);
}

SqlSession::~SqlSession() {
  // Before the tables: closing ends their cursors and disconnects them.
  sqlite3_close_v2(db_);
}

void SqlSession::Add(const std::string &name, const std::string &path) {
  // SQL names ignore ASCII case, so "Orders" and "orders" would be the same table; the check
  // compares them the same way and names both files.
  for (const auto &source : tables_->sources())
    if (sqlite3_stricmp(RecordTables::Name(*source).c_str(), name.c_str()) == 0)
      throw ToolError("two tables named " + name + ": " + RecordTables::Path(*source) + " and " + path);
  tables_->Add(name, path);
}

// From here on statements being prepared are put to Authorize, which refuses CREATE too, so any
// setup that needs such a statement has to come before.
void SqlSession::Lock() {
  sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_set_authorizer(db_, Authorize, this);
}

// SQLite calls this while it prepares a statement, possibly several times for one. What is not
// listed is refused, so an action code unknown here is denied by default. For SQLITE_FUNCTION the
// function's name comes in b.
int SqlSession::Authorize(void *self, int action, const char *, const char *b, const char *, const char *) {
  auto &session = *static_cast<SqlSession *>(self);
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      if (b == nullptr || sqlite3_stricmp(b, "load_extension") != 0) return SQLITE_OK;
      break;
    default:
      break;
  }
  if (session.refused_.empty())
    session.refused_ = std::string(ActionName(action)) + " is refused: korvo sql only reads";
  return SQLITE_DENY;
}

// Works through the text one statement at a time and stops at the first failure; the output of the
// statements before it has already been written.
bool SqlSession::Run(const std::string &text, std::string *error) {
  const char *at = text.c_str();
  while (*at != '\0') {
    sqlite3_stmt *statement = nullptr;
    const char *next = nullptr;
    // Cleared for each statement, or an earlier refusal would be reported as the cause of a later,
    // unrelated error.
    refused_.clear();
    if (sqlite3_prepare_v2(db_, at, -1, &statement, &next) != SQLITE_OK) {
      *error = refused_.empty() ? sqlite3_errmsg(db_) : refused_;
      return false;
    }
    at = next;
    if (statement == nullptr) continue;  // nothing but blanks or a comment
    int rc = SQLITE_DONE;
    // A statement with result columns is printed even when it yields no rows; one without them is
    // only stepped to its end.
    if (sqlite3_column_count(statement) > 0) {
      rc = WriteRows(statement, format_, out_);
    } else {
      while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      }
    }
    out_.flush();
    // VACUUM INTO asks the authoriser only as it runs.
    if (rc != SQLITE_DONE) *error = refused_.empty() ? sqlite3_errmsg(db_) : refused_;
    // Comes after the message is copied, since finalizing may change what sqlite3_errmsg returns.
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) return false;
  }
  return true;
}

bool SqlSession::Command(const std::string &line, std::string *error) {
  std::istringstream words(line);
  std::string command, argument, extra;
  // Missing words stay empty, and extra serves only to notice a word too many: ".schema a b" falls
  // through to the unknown command error, as does ".tables a".
  words >> command >> argument >> extra;
  if (command == ".tables" && argument.empty()) {
    for (const auto &source : tables_->sources())
      out_ << RecordTables::Name(*source) << "  " << RecordTables::Path(*source) << '\n';
    return true;
  }
  // Without an argument every table is shown; with one, the name is matched regardless of case, as
  // in SQL.
  if (command == ".schema" && extra.empty()) {
    bool found = false;
    for (const auto &source : tables_->sources())
      if (argument.empty() || sqlite3_stricmp(argument.c_str(), RecordTables::Name(*source).c_str()) == 0) {
        out_ << RecordTables::Schema(*source);
        found = true;
      }
    if (!found) *error = "no table " + argument + " (.tables lists them)";
    return found;
  }
  if (command == ".help") {
    out_ << "End each statement with ';'. The tables only read their files.\n"
            ".tables          the tables and their record files\n"
            ".schema [TABLE]  the columns, and the keys a condition on a column reads by\n"
            ".quit            leave (also .exit, or end of input)\n";
    return true;
  }
  *error = "unknown command \"" + line + "\" (.help lists them)";
  return false;
}

}  // namespace korvo::tool
