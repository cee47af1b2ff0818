/*
 * Turns SQLite result codes into statuses by their low byte alone; the mapping used at open
 * decides its own few cases first and leaves the rest to the general one.
 */
#include "backend/sqlite/sqlite_status.h"

#include <korvo/btrcall.h>

#include <cerrno>

namespace korvo::recmgr {

int16_t StatusFromSqlite(int rc, sqlite3 *db) {
  // Extended codes fold into their primary one: SQLITE_BUSY_SNAPSHOT, 517, masks to 5,
  // SQLITE_BUSY.
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return BSTATUS_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return BSTATUS_FILE_IN_USE;
    case SQLITE_FULL:
      return BSTATUS_DISK_FULL;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return BSTATUS_ACCESS_DENIED;
    case SQLITE_CONSTRAINT:
      return BSTATUS_DUPLICATE_KEY;
    case SQLITE_IOERR:
      // The errno is the connection's latest, so the status must be taken before db is used again.
      if (db != nullptr && (sqlite3_system_errno(db) == ENOSPC || sqlite3_system_errno(db) == EDQUOT))
        return BSTATUS_DISK_FULL;
      return BSTATUS_IO_ERROR;
    default:
      return BSTATUS_IO_ERROR;
  }
}

int16_t OpenStatusFromSqlite(int rc, sqlite3 *db) {
  switch (rc & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
      return BSTATUS_NOT_OUR_FILE;
    case SQLITE_CANTOPEN:
      return BSTATUS_FILE_NOT_FOUND;
    default:
      return StatusFromSqlite(rc, db);
  }
}

}  // namespace korvo::recmgr
