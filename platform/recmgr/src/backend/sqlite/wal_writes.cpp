/*
 * Collects consecutive WAL writes in a buffer per open file and passes them to the real file in
 * larger pieces. xOpen makes a File in the room SQLite gives, with the real file allocated beside
 * it, and marks it as a WAL by its open flags. From then on xWrite fills the buffer, and the calls
 * that depend on the file's contents or size empty it before they go on. Files that are not WALs
 * never hold bytes.
 */
#include "backend/sqlite/wal_writes.h"

#include "backend/sqlite/vfs_over.h"

#include <sqlite3.h>

#include <algorithm>
#include <new>
#include <vector>

namespace korvo::recmgr::wal_writes {
namespace {

// The default VFS refuses single writes of 128 KiB and more.
constexpr std::size_t kWriteBytes = 64 << 10;
// Four full writes: the buffer is emptied once it reaches 256 KiB, and may pass that by part of
// the last write added.
constexpr std::size_t kHeldBytes = 4 * kWriteBytes;

struct File {
  sqlite3_file base;  // first: SQLite sees a File as its sqlite3_file
  sqlite3_file *real = nullptr;
  bool wal = false;
  // The next byte that can join is at `at` + held.size(); a write at another offset empties the
  // buffer first.
  std::vector<char> held;   // consecutive bytes from `at`, not written yet
  sqlite3_int64 at = 0;
};

File *Of(sqlite3_file *p) { return reinterpret_cast<File *>(p); }
sqlite3_file *Real(sqlite3_file *p) { return Of(p)->real; }
const sqlite3_io_methods *M(sqlite3_file *p) { return Real(p)->pMethods; }

// Writes the held bytes in order, in pieces of at most kWriteBytes: 150 KiB held from offset 4096
// go out as 64 KiB at 4096, 64 KiB at 69632 and 22 KiB at 135168. The first failure stops the
// loop, and the buffer is emptied either way, so the caller must pass the status on.
int Flush(File *f) {
  int rc = SQLITE_OK;
  for (std::size_t done = 0; rc == SQLITE_OK && done < f->held.size(); done += kWriteBytes) {
    const std::size_t n = std::min(kWriteBytes, f->held.size() - done);
    rc = f->real->pMethods->xWrite(f->real, f->held.data() + done, static_cast<int>(n),
                                   f->at + static_cast<sqlite3_int64>(done));
  }
  f->held.clear();
  return rc;
}

int FlushFirst(sqlite3_file *p) { return Of(p)->wal ? Flush(Of(p)) : SQLITE_OK; }

int xClose(sqlite3_file *p) {
  File *f = Of(p);
  // Before the real file closes, since the held bytes need it. A failed flush does not stop the
  // cleanup, and its status is returned ahead of the close's.
  const int flushed = FlushFirst(p);
  const int rc = f->real->pMethods != nullptr ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  sqlite3_free(f->real);
  // Only the destructor runs, to free the buffer: the memory of `p` is SQLite's.
  f->~File();
  return flushed != SQLITE_OK ? flushed : rc;
}

int xRead(sqlite3_file *p, void *out, int n, sqlite3_int64 off) {
  // Held bytes are not in the real file yet, so a read without this would miss them.
  if (const int rc = FlushFirst(p)) return rc;
  return M(p)->xRead(Real(p), out, n, off);
}

int xWrite(sqlite3_file *p, const void *in, int n, sqlite3_int64 off) {
  File *f = Of(p);
  if (!f->wal) return M(p)->xWrite(f->real, in, n, off);
  // With 24 bytes held from offset 32, a write at 56 joins them; one at 32 or 100 sends them out
  // first.
  if (!f->held.empty() && f->at + static_cast<sqlite3_int64>(f->held.size()) != off) {
    if (const int rc = Flush(f)) return rc;
  }
  if (f->held.empty()) f->at = off;
  try {
    f->held.insert(f->held.end(), static_cast<const char *>(in), static_cast<const char *>(in) + n);
  } catch (const std::bad_alloc &) {
    // No memory to hold more: the older bytes go out first, then this write goes straight to the
    // file, so the order is kept.
    if (const int rc = Flush(f)) return rc;
    return M(p)->xWrite(f->real, in, n, off);
  }
  return f->held.size() >= kHeldBytes ? Flush(f) : SQLITE_OK;
}

int xTruncate(sqlite3_file *p, sqlite3_int64 size) {
  if (const int rc = FlushFirst(p)) return rc;
  return M(p)->xTruncate(Real(p), size);
}

int xSync(sqlite3_file *p, int flags) {
  // The held bytes must reach the file first, or the sync would not cover them.
  if (const int rc = FlushFirst(p)) return rc;
  return M(p)->xSync(Real(p), flags);
}

int xFileSize(sqlite3_file *p, sqlite3_int64 *size) {
  if (const int rc = FlushFirst(p)) return rc;
  return M(p)->xFileSize(Real(p), size);
}

int xFileControl(sqlite3_file *p, int op, void *arg) {
  if (const int rc = FlushFirst(p)) return rc;
  return M(p)->xFileControl(Real(p), op, arg);
}

// The calls from here on do not flush: SQLite takes its locks and maps the wal-index through the
// database file, which holds no bytes.
int xLock(sqlite3_file *p, int level) { return M(p)->xLock(Real(p), level); }
int xUnlock(sqlite3_file *p, int level) { return M(p)->xUnlock(Real(p), level); }
int xCheckReservedLock(sqlite3_file *p, int *out) { return M(p)->xCheckReservedLock(Real(p), out); }
int xSectorSize(sqlite3_file *p) { return M(p)->xSectorSize(Real(p)); }
int xDeviceCharacteristics(sqlite3_file *p) { return M(p)->xDeviceCharacteristics(Real(p)); }
int xShmMap(sqlite3_file *p, int region, int size, int extend, void volatile **out) {
  return M(p)->xShmMap(Real(p), region, size, extend, out);
}
int xShmLock(sqlite3_file *p, int offset, int n, int flags) { return M(p)->xShmLock(Real(p), offset, n, flags); }
void xShmBarrier(sqlite3_file *p) { M(p)->xShmBarrier(Real(p)); }
int xShmUnmap(sqlite3_file *p, int deleteFlag) { return M(p)->xShmUnmap(Real(p), deleteFlag); }
int xFetch(sqlite3_file *p, sqlite3_int64 off, int n, void **out) {
  // kMethods offers version 3 whatever the real file has. A null pointer with SQLITE_OK tells
  // SQLite to use xRead instead.
  if (M(p)->iVersion < 3) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return M(p)->xFetch(Real(p), off, n, out);
}
int xUnfetch(sqlite3_file *p, sqlite3_int64 off, void *at) {
  return M(p)->iVersion < 3 ? SQLITE_OK : M(p)->xUnfetch(Real(p), off, at);
}

const sqlite3_io_methods kMethods = {3,        xClose,       xRead,       xWrite,       xTruncate,
                                     xSync,    xFileSize,    xLock,       xUnlock,      xCheckReservedLock,
                                     xFileControl, xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock,
                                     xShmBarrier, xShmUnmap,  xFetch,      xUnfetch};

// The default VFS of the moment: a test's shim installed later is under it too.
sqlite3_vfs *Base() { return sqlite3_vfs_find(nullptr); }

int xOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *p, int flags, int *outFlags) {
  sqlite3_vfs *base = Base();
  // SQLite calls xClose after a failed open too if pMethods is set, so it stays null until the
  // File is complete.
  p->pMethods = nullptr;
  auto *real = static_cast<sqlite3_file *>(sqlite3_malloc(base->szOsFile));
  if (real == nullptr) return SQLITE_NOMEM;
  real->pMethods = nullptr;
  const int rc = base->xOpen(base, name, real, flags, outFlags);
  if (rc != SQLITE_OK) {
    // A VFS may set pMethods even when its open fails, and the file must then still be closed.
    if (real->pMethods != nullptr) real->pMethods->xClose(real);
    sqlite3_free(real);
    return rc;
  }
  File *f = new (p) File;
  f->real = real;
  f->wal = (flags & SQLITE_OPEN_WAL) != 0;
  p->pMethods = &kMethods;
  return SQLITE_OK;
}

}  // namespace

const char *VfsName() {
  // The static makes the registration happen once, also when threads call together. SQLite
  // allocates sizeof(File) bytes for each file, which xOpen relies on.
  static sqlite3_vfs *vfs = vfs_over::Register("korvo-wal-writes", static_cast<int>(sizeof(File)), xOpen, Base);
  return vfs->zName;
}

}  // namespace korvo::recmgr::wal_writes
