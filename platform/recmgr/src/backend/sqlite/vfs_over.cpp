/*
 * Builds an SQLite VFS that supplies its own open and forwards the other calls to a VFS below it.
 * Register stores the function that finds that VFS in pAppData, and Under calls it again for each
 * forwarded call, so the VFS below may change between calls. The forwarders pass on the VFS below,
 * not the one SQLite called, because a VFS finds its own data through that argument.
 */
#include "backend/sqlite/vfs_over.h"

namespace korvo::recmgr::vfs_over {
namespace {

sqlite3_vfs *U(sqlite3_vfs *v) { return Under(v); }

int xDelete(sqlite3_vfs *v, const char *n, int s) { return U(v)->xDelete(U(v), n, s); }
int xAccess(sqlite3_vfs *v, const char *n, int f, int *o) { return U(v)->xAccess(U(v), n, f, o); }
int xFullPathname(sqlite3_vfs *v, const char *n, int size, char *out) {
  return U(v)->xFullPathname(U(v), n, size, out);
}
void *xDlOpen(sqlite3_vfs *v, const char *n) { return U(v)->xDlOpen(U(v), n); }
void xDlError(sqlite3_vfs *v, int n, char *m) { U(v)->xDlError(U(v), n, m); }
void (*xDlSym(sqlite3_vfs *v, void *h, const char *s))(void) { return U(v)->xDlSym(U(v), h, s); }
void xDlClose(sqlite3_vfs *v, void *h) { U(v)->xDlClose(U(v), h); }
int xRandomness(sqlite3_vfs *v, int n, char *out) { return U(v)->xRandomness(U(v), n, out); }
int xSleep(sqlite3_vfs *v, int us) { return U(v)->xSleep(U(v), us); }
int xCurrentTime(sqlite3_vfs *v, double *t) { return U(v)->xCurrentTime(U(v), t); }
int xGetLastError(sqlite3_vfs *v, int n, char *m) { return U(v)->xGetLastError(U(v), n, m); }
int xCurrentTimeInt64(sqlite3_vfs *v, sqlite3_int64 *t) { return U(v)->xCurrentTimeInt64(U(v), t); }

}  // namespace

sqlite3_vfs *Under(sqlite3_vfs *v) { return reinterpret_cast<Below>(v->pAppData)(); }

sqlite3_vfs *Register(const char *name, int fileBytes, int (*open)(sqlite3_vfs *, sqlite3_filename, sqlite3_file *,
                                                                    int, int *),
                      Below below) {
  // Version 2: none of version 3's calls (system calls swapped for tests).
  auto *v = new sqlite3_vfs{2,           fileBytes, below()->mxPathname, nullptr,  name,
                            reinterpret_cast<void *>(below), open, xDelete, xAccess, xFullPathname,
                            xDlOpen,     xDlError,  xDlSym,  xDlClose, xRandomness,
                            xSleep,      xCurrentTime, xGetLastError, xCurrentTimeInt64, nullptr,
                            nullptr,     nullptr};
  // Not the default: a `below` that looks up the default VFS would otherwise find this one and
  // call itself without end. SQLite keeps the pointers to `v` and `name`, so both must outlive the
  // registration.
  sqlite3_vfs_register(v, 0);
  return v;
}

}  // namespace korvo::recmgr::vfs_over
