/*
 * Lazily prepares the keys-version query and lends callers the cached statement, which the
 * catalogue finalizes.
 */
#include "backend/sqlite/key_catalogue.h"

#include <string>

#include "backend/sqlite/schema.h"

namespace korvo::recmgr {

int KeyCatalogue::Statement(sqlite3 *db, sqlite3_stmt **out) {
  if (versionStmt_ == nullptr) {
    // With no such row the subquery is NULL, so coalesce still returns one row: 0.
    const std::string sql = std::string("SELECT coalesce((SELECT value FROM ") + schema::kMetaTable +
                            " WHERE name = '" + schema::kKeysVersionName + "'), 0)";
    const int rc = sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &versionStmt_, nullptr);
    // A failed prepare leaves versionStmt_ null, so the next call retries.
    if (rc != SQLITE_OK) return rc;
  }
  *out = versionStmt_;
  return SQLITE_OK;
}

}  // namespace korvo::recmgr
