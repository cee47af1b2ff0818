// The one place where SQLite's result codes become record-manager statuses.
#ifndef KORVO_RECMGR_SQLITE_STATUS_H
#define KORVO_RECMGR_SQLITE_STATUS_H

#include <cstdint>

namespace korvo::recmgr {

// What the failure means to a caller of an operation on an open file:
// busy or locked 85, disk full 18, read-only 46, a unique constraint 5,
// everything else (I/O, damage, out of memory) 2. SQLITE_OK, SQLITE_ROW and
// SQLITE_DONE give 0.
int16_t StatusFromSqlite(int rc);

// The same while a file is being opened: a file that is not a database, or
// a database without our layout, is not one of ours (30).
int16_t OpenStatusFromSqlite(int rc);

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_SQLITE_STATUS_H
