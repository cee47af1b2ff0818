/*
 * Keeps one prepared SQLite statement per slot, a slot being a key and query or a file query, so
 * that SQL text is built and compiled once between drops. A lookup hands back its slot's statement
 * or fills the slot first; Drop must empty the slots while the connection is still open.
 * RunWithNumber runs a statement to its end and leaves it ready for the next use.
 */
#include "backend/sqlite/statements.h"

#include <string>

#include "backend/sqlite/sqlite_status.h"

namespace korvo::recmgr {

void Statements::Drop() {
  for (auto &stmts : keys_)
    for (sqlite3_stmt *&s : stmts) {
      sqlite3_finalize(s);
      s = nullptr;
    }
  for (sqlite3_stmt *&s : files_) {
    sqlite3_finalize(s);
    s = nullptr;
  }
}

namespace {

// `s` as it is, or prepared from `sql` now (null with *status set).
sqlite3_stmt *Prepared(sqlite3 *db, sqlite3_stmt *&s, const std::string &sql, int16_t *status) {
  if (s != nullptr) return s;
  const int rc = sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  // A failed prepare leaves the slot null, so the next call tries again.
  if (rc == SQLITE_OK) return s;
  *status = StatusFromSqlite(rc, db);
  return nullptr;
}

}  // namespace

sqlite3_stmt *Statements::Key(sqlite3 *db, const FileSpec &spec, schema::KeyQuery q, std::size_t key,
                              int16_t *status) {
  sqlite3_stmt *&s = keys_[key][static_cast<std::size_t>(q)];
  // Checked here as well, so that a hit does not build the SQL text.
  return s != nullptr ? s : Prepared(db, s, schema::KeySql(spec, q, key), status);
}

sqlite3_stmt *Statements::File(sqlite3 *db, const FileSpec &spec, schema::Format format, schema::FileQuery q,
                               int16_t *status) {
  sqlite3_stmt *&s = files_[static_cast<std::size_t>(q)];
  return s != nullptr ? s : Prepared(db, s, schema::FileSql(spec, q, format), status);
}

int16_t RunWithNumber(sqlite3 *db, sqlite3_stmt *s, int64_t n) {
  sqlite3_bind_int64(s, 1, n);
  const int rc = sqlite3_step(s);
  const int16_t st = rc == SQLITE_DONE ? int16_t{0} : StatusFromSqlite(rc, db);  // before the reset
  // Without the reset, the next bind would be refused as misuse.
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return st;
}

}  // namespace korvo::recmgr
