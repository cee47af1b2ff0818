// The one place where PostgreSQL's answers become record-manager statuses.
#ifndef KORVO_RECMGR_BACKEND_POSTGRES_PG_STATUS_H
#define KORVO_RECMGR_BACKEND_POSTGRES_PG_STATUS_H

#include <korvo/btrcall.h>
#include <libpq-fe.h>

#include <cstdint>

namespace korvo::recmgr::pg {

// What a statement's result means to a caller: BSTATUS_SUCCESS for rows or
// a command done; the connection gone (no result, a broken connection, the
// server shutting down or crashed) BSTATUS_SESSION_LOST; a unique key
// BSTATUS_DUPLICATE_KEY; a lock not granted within the wait, a deadlock or
// a serialization failure BSTATUS_FILE_IN_USE; a full disk
// BSTATUS_DISK_FULL; a statement after an earlier failure in the same
// server transaction BSTATUS_TRANSACTION; everything else the server
// refuses BSTATUS_SERVER_ERROR.
int16_t StatusFromResult(const PGresult *r, const PGconn *c);

// What a failed connection means: the server answered and refused
// (authentication, no such database or role) BSTATUS_SERVER_ERROR; it could
// not be reached, or is starting or stopping, BSTATUS_COMMUNICATIONS.
int16_t StatusFromConnect(const PGconn *c);

// Whether a status means the connection itself is gone.
inline bool LostSession(int16_t status) { return status == BSTATUS_SESSION_LOST; }

}  // namespace korvo::recmgr::pg

#endif  // KORVO_RECMGR_BACKEND_POSTGRES_PG_STATUS_H
