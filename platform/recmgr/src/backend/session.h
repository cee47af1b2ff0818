// Which client of the process a call works for. Every client identity
// (BTRCALLID) has a session number of its own, never given twice; the
// process's own identity (BTRCALL) is session 0. What a storage keeps per
// session (a server's connection, and with it the server's transactions,
// snapshots and locks) serves that client alone, so that two clients of
// one process meet each other as two processes would. The engine sets the
// call's session under its lock, before anything of the call runs.
#ifndef KORVO_RECMGR_BACKEND_SESSION_H
#define KORVO_RECMGR_BACKEND_SESSION_H

#include <cstdint>

namespace korvo::recmgr {

inline constexpr uint64_t kProcessSession = 0;

uint64_t CallSession();
void SetCallSession(uint64_t session);

// The client of `session` is gone (Reset of it, Stop): what the storages
// kept for it alone ends once no file uses it any more (location.cpp).
void EndSession(uint64_t session);

// How long a writer waits for another's hold of the file (a write under way,
// a transaction) before BSTATUS_FILE_IN_USE: five seconds, or
// KORVO_RECMGR_BUSY_MS milliseconds when that is set.
int BusyTimeoutMs();

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_SESSION_H
