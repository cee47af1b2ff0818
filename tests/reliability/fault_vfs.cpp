/*
 * Wraps SQLite's "unix" VFS in one that makes a chosen call fail. Install makes the wrapper the
 * default, so connections opened afterwards without naming a VFS go through it. Reads, writes,
 * truncations and syncs ask Trip whether to fail before they forward to the real file. One global
 * state serves every file opened this way, so calls on a database and on its WAL share a single
 * count. Uninstall only changes the default: files already open keep these methods.
 */
#include "fault_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace korvo::test::faults {
namespace {

struct State {
  std::atomic<bool> armed{false};
  Kind kind = Kind::Read;
  int n = 0;
  bool persistent = false;
  std::atomic<int> calls{0};
  std::atomic<int> fired{0};
};
State g_state;
sqlite3_vfs *g_real = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

// SQLite knows only the sqlite3_file at the front, so base must stay the first member for the
// casts to hold. The real file object lies directly behind this struct in the same allocation.
struct ShimFile {
  sqlite3_file base;
  sqlite3_file *real;
  bool hooked;  // its name ends with the hook's suffix
};

std::string g_hookSuffix;
void (*g_hook)() = nullptr;

sqlite3_file *Real(sqlite3_file *f) { return reinterpret_cast<ShimFile *>(f)->real; }

// True when this call of `kind` is to fail.
bool Trip(Kind kind) {
  if (!g_state.armed) return false;
  // Kind::Full counts the same calls as Kind::Write, truncations included; only the code returned
  // differs.
  const bool matches = g_state.kind == kind || (g_state.kind == Kind::Full && kind == Kind::Write);
  if (!matches) return false;
  const int i = ++g_state.calls;
  // With n = 3 a single fault trips call 3 alone; a persistent one trips 3, 4, 5 and so on until
  // Disarm.
  if (i == g_state.n || (g_state.persistent && i > g_state.n)) {
    ++g_state.fired;
    return true;
  }
  return false;
}

int Close(sqlite3_file *f) {
  sqlite3_file *r = Real(f);
  const int rc = r->pMethods->xClose(r);
  f->pMethods = nullptr;
  return rc;
}
int Read(sqlite3_file *f, void *buf, int amt, sqlite3_int64 off) {
  if (Trip(Kind::Read)) return SQLITE_IOERR_READ;
  return Real(f)->pMethods->xRead(Real(f), buf, amt, off);
}
int Write(sqlite3_file *f, const void *buf, int amt, sqlite3_int64 off) {
  // Returns before the real write, so a failed call leaves no part of its data in the file.
  if (Trip(Kind::Write)) return g_state.kind == Kind::Full ? SQLITE_FULL : SQLITE_IOERR_WRITE;
  return Real(f)->pMethods->xWrite(Real(f), buf, amt, off);
}
int Truncate(sqlite3_file *f, sqlite3_int64 size) {
  if (Trip(Kind::Write)) return g_state.kind == Kind::Full ? SQLITE_FULL : SQLITE_IOERR_TRUNCATE;
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int Sync(sqlite3_file *f, int flags) {
  if (g_hook != nullptr && reinterpret_cast<ShimFile *>(f)->hooked) {
    void (*hook)() = g_hook;
    // Cleared before the call, so the hook runs once and a sync made inside it cannot start it
    // again.
    g_hook = nullptr;
    hook();
  }
  if (Trip(Kind::Sync)) return SQLITE_IOERR_FSYNC;
  return Real(f)->pMethods->xSync(Real(f), flags);
}
int FileSize(sqlite3_file *f, sqlite3_int64 *size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int Lock(sqlite3_file *f, int l) { return Real(f)->pMethods->xLock(Real(f), l); }
int Unlock(sqlite3_file *f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); }
int CheckReservedLock(sqlite3_file *f, int *out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file *f, int op, void *arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int SectorSize(sqlite3_file *f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file *f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file *f, int page, int size, int extend, void volatile **out) {
  return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
}
int ShmLock(sqlite3_file *f, int offset, int n, int flags) {
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file *f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file *f, int del) { return Real(f)->pMethods->xShmUnmap(Real(f), del); }
int Fetch(sqlite3_file *f, sqlite3_int64 off, int amt, void **out) {
  return Real(f)->pMethods->xFetch(Real(f), off, amt, out);
}
int Unfetch(sqlite3_file *f, sqlite3_int64 off, void *p) { return Real(f)->pMethods->xUnfetch(Real(f), off, p); }

int Open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *outFlags) {
  auto *shim = reinterpret_cast<ShimFile *>(f);
  shim->real = reinterpret_cast<sqlite3_file *>(shim + 1);
  const std::string file = name != nullptr ? name : "";
  // The size test keeps the subtraction from wrapping on names shorter than the suffix.
  shim->hooked = !g_hookSuffix.empty() && file.size() >= g_hookSuffix.size() &&
                 file.compare(file.size() - g_hookSuffix.size(), g_hookSuffix.size(), g_hookSuffix) == 0;
  const int rc = g_real->xOpen(g_real, name, shim->real, flags, outFlags);
  // SQLite closes a file after a failed open if pMethods is set, so this follows what the real
  // open left there.
  f->pMethods = shim->real->pMethods != nullptr ? &g_methods : nullptr;
  return rc;
}

void Register() {
  if (g_real != nullptr) return;
  g_real = sqlite3_vfs_find("unix");
  g_vfs = *g_real;
  g_vfs.zName = "korvo-fault";
  // SQLite allocates this many bytes per file: the shim, then the real VFS's own file object.
  g_vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + g_real->szOsFile;
  g_vfs.xOpen = Open;
  g_vfs.pNext = nullptr;
  g_methods = sqlite3_io_methods{3, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock,
                                 CheckReservedLock, FileControl, SectorSize, DeviceCharacteristics,
                                 ShmMap, ShmLock, ShmBarrier, ShmUnmap, Fetch, Unfetch};
  sqlite3_vfs_register(&g_vfs, 0);
}

}  // namespace

const char *Name(Kind k) {
  switch (k) {
    case Kind::Read: return "read";
    case Kind::Write: return "write";
    case Kind::Sync: return "sync";
    case Kind::Full: return "full disk";
  }
  return "?";
}

void Install() {
  Register();
  sqlite3_vfs_register(&g_vfs, 1);
}

void Uninstall() {
  if (g_real != nullptr) sqlite3_vfs_register(g_real, 1);
}

void Arm(Kind kind, int n, bool persistent) {
  // Disarmed first and armed last, so that no call counts against a half-changed fault.
  g_state.armed = false;
  g_state.kind = kind;
  g_state.n = n;
  g_state.persistent = persistent;
  g_state.calls = 0;
  g_state.fired = 0;
  g_state.armed = true;
}

void Disarm() { g_state.armed = false; }

int Fired() { return g_state.fired; }

// The suffix is compared when a file is opened, so set it before opening the file whose sync
// should run the hook.
void BeforeFirstSync(const std::string &suffix, void (*hook)()) {
  g_hookSuffix = suffix;
  g_hook = hook;
}

}  // namespace korvo::test::faults
