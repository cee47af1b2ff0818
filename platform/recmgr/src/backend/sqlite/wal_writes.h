// WAL writes gathered. SQLite appends a commit's frames to the WAL with two
// write(2)s each (a 24-byte header, then the page), and a system call costs
// more than the copy of its page on a virtual machine: a commit of a
// thousand pages made two thousand of them. This VFS over the default one
// keeps a WAL's consecutive writes in memory and hands them on in writes of
// up to 64 KiB: before the WAL is synced, read, truncated, sized or closed,
// before a write elsewhere in it, and when the buffer is full. Everything
// else, and every other file, goes straight through.
//
// Only for connections at synchronous=FULL: each commit syncs the WAL, and
// so writes all its frames, before its wal-index header makes them visible
// to readers; until then no reader looks at them, and a process killed with
// frames still in memory had not committed them.
#ifndef KORVO_RECMGR_BACKEND_SQLITE_WAL_WRITES_H
#define KORVO_RECMGR_BACKEND_SQLITE_WAL_WRITES_H

namespace korvo::recmgr::wal_writes {

// The VFS's name, registered on first use (never as the default). Each open
// goes to the default VFS of that moment.
const char *VfsName();

}  // namespace korvo::recmgr::wal_writes

#endif  // KORVO_RECMGR_BACKEND_SQLITE_WAL_WRITES_H
