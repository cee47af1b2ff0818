// The one place where SQLite's result codes become record-manager statuses.
#ifndef KORVO_RECMGR_BACKEND_SQLITE_SQLITE_STATUS_H
#define KORVO_RECMGR_BACKEND_SQLITE_SQLITE_STATUS_H

#include <sqlite3.h>

#include <cstdint>

namespace korvo::recmgr {

// What the failure means to a caller of an operation on an open file:
// busy or locked BSTATUS_FILE_IN_USE, disk full BSTATUS_DISK_FULL, read-only
// BSTATUS_ACCESS_DENIED, a unique constraint BSTATUS_DUPLICATE_KEY,
// everything else (I/O, damage, out of memory) BSTATUS_IO_ERROR. SQLITE_OK,
// SQLITE_ROW and SQLITE_DONE give BSTATUS_SUCCESS. With the connection
// given, an I/O error that the system reported as a full device is
// BSTATUS_DISK_FULL too (SQLite reports a failed write or allocation of its
// side files as I/O errors).
int16_t StatusFromSqlite(int rc, sqlite3 *db = nullptr);

// The same while a file is being opened: a file that is not a database, or
// a database without our layout, is not one of ours (BSTATUS_NOT_OUR_FILE);
// a file that cannot be opened is missing (BSTATUS_FILE_NOT_FOUND).
int16_t OpenStatusFromSqlite(int rc, sqlite3 *db = nullptr);

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_SQLITE_SQLITE_STATUS_H
