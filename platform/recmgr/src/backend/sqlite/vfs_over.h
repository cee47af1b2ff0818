// What a VFS of ours over another hands on untouched: everything but the
// opening of files (crypt_vfs, wal_writes).
#ifndef KORVO_RECMGR_BACKEND_SQLITE_VFS_OVER_H
#define KORVO_RECMGR_BACKEND_SQLITE_VFS_OVER_H

#include <sqlite3.h>

namespace korvo::recmgr::vfs_over {

// The VFS below, asked at each call.
using Below = sqlite3_vfs *(*)();

// Registers (never as the default) and returns a new VFS named `name`
// whose files take `fileBytes` and are opened by `open`, the rest `below`'s.
sqlite3_vfs *Register(const char *name, int fileBytes, int (*open)(sqlite3_vfs *, sqlite3_filename, sqlite3_file *,
                                                                    int, int *),
                      Below below);

// The VFS below `v`, one Register made.
sqlite3_vfs *Under(sqlite3_vfs *v);

}  // namespace korvo::recmgr::vfs_over

#endif  // KORVO_RECMGR_BACKEND_SQLITE_VFS_OVER_H
