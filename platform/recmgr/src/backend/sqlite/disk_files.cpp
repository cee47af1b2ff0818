// Files on disk: names, the lock file beside each, and Create's
// build-beside-then-rename.
#include <dirent.h>
#include <fcntl.h>
#include <korvo/btrcall.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "backend/sqlite/checkpoints.h"
#include "backend/sqlite/sqlite_status.h"
#include "backend/sqlite/sqlite_storage.h"
#include "backend/sqlite/disk_files.h"

namespace korvo::recmgr {
namespace {

// SQLite's side files: the WAL and its index, the rollback journal.
constexpr const char *kSideFiles[] = {"-wal", "-shm", "-journal"};

void RemoveDatabase(const std::string &path) {
  unlink(path.c_str());
  for (const char *suffix : kSideFiles) unlink((path + suffix).c_str());
}

// Read without umask(2), which would change it for every thread meanwhile.
mode_t CurrentUmask() {
  std::FILE *f = std::fopen("/proc/self/status", "r");
  unsigned mask = 022;
  if (f != nullptr) {
    char line[128];
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(f);
  }
  return static_cast<mode_t>(mask);
}

int16_t SyncDirectory(const std::string &dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return BSTATUS_CREATE_IO;
  const int rc = fsync(fd);
  close(fd);
  return rc == 0 || errno == EINVAL ? int16_t{BSTATUS_SUCCESS} : int16_t{BSTATUS_CREATE_IO};
}

// Beside the file itself, whatever name or link it was reached by, so that
// every open of one file meets the same lock. It gets the file's own mode
// and, where this process may give it, the file's owner: made by a reader
// of another account it must not keep the owner out.
std::string LockPath(const std::string &path) { return DiskFileIdentity(path) + "-lock"; }

}  // namespace

int OpenLockFile(const std::string &path) {
  struct stat db {};
  const bool known = stat(path.c_str(), &db) == 0;
  const mode_t mode = known ? (db.st_mode & 0666) : 0644;
  int fd = open(LockPath(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd >= 0) {
    if (known) {
      fchmod(fd, mode);  // past the umask, as SQLite does for its side files
      if (fchown(fd, db.st_uid, db.st_gid) != 0) {
        // Only root may give a file away; anyone else keeps it.
      }
    }
    return fd;
  }
  fd = open(LockPath(path).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) fd = open(LockPath(path).c_str(), O_RDONLY | O_CLOEXEC);  // flock works on either
  return fd;
}

int OpenWritableLockFile(const std::string &path) { return open(LockPath(path).c_str(), O_RDWR | O_CLOEXEC); }

namespace {

class FlockHold final : public OpenHold {
 public:
  explicit FlockHold(int fd) : fd_(fd) {}
  ~FlockHold() override {
    if (fd_ >= 0) close(fd_);  // the lock file only: never the database itself
  }
  void LeaveInherited() override {
    if (fd_ >= 0) close(fd_);  // no LOCK_UN: that would end the parent's hold too
    fd_ = -1;
  }
  // flock converts a lock by dropping it first: when the exclusive lock is
  // refused, the shared one is taken again (an exclusive open that slipped
  // in between wins, and this block goes on without its hold).
  int16_t TakeAlone() override {
    if (fd_ < 0) return BSTATUS_ACCESS_DENIED;  // nowhere to record it: a place nobody writes
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return BSTATUS_SUCCESS;
    flock(fd_, LOCK_SH | LOCK_NB);
    return BSTATUS_FILE_IN_USE;
  }
  void Share() override {
    if (fd_ >= 0) flock(fd_, LOCK_SH | LOCK_NB);
  }
  FlockHold(const FlockHold &) = delete;
  FlockHold &operator=(const FlockHold &) = delete;

 private:
  int fd_;
};

// The temporary name Create builds under: short, so that any name that can
// exist can be created, its journal's name included.
constexpr const char kTempPrefix[] = ".korvo-new-";
constexpr std::size_t kTempName = sizeof kTempPrefix - 1 + 6;  // and mkstemp's six
std::string TempPattern(const std::string &dir) { return dir + "/" + kTempPrefix + "XXXXXX"; }
// The second name the file being replaced keeps, beside the temporary one,
// until the new file's name is durable: a failed sync of the directory
// then puts it back.
constexpr const char kHeldSuffix[] = "-old";

// A directory's flock: builds make their temporary files under it, sweeps
// remove leftovers under it, and a build's finish holds it while the old
// file has its second name, which no sweep may take meanwhile. Not had
// where the directory cannot be opened; the build goes on without it.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string &dir) : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    held_ = fd_ >= 0 && flock(fd_, LOCK_EX) == 0;
  }
  ~DirectoryLock() {
    if (fd_ >= 0) close(fd_);  // and its flock with it
  }
  bool held() const { return held_; }
  DirectoryLock(const DirectoryLock &) = delete;
  DirectoryLock &operator=(const DirectoryLock &) = delete;

 private:
  int fd_;
  bool held_ = false;
};

// The temporary files this process builds, by device and inode (a
// directory may be reached by several names). A sweep never opens one:
// closing any descriptor of a file drops every lock SQLite holds on it in
// this process.
using FileId = std::pair<dev_t, ino_t>;
std::mutex &BuildingLock() {
  static std::mutex m;
  return m;
}
std::set<FileId> &Building() {
  static std::set<FileId> s;
  return s;
}

class Registered {
 public:
  explicit Registered(FileId id) : id_(id) {
    std::lock_guard<std::mutex> lock(BuildingLock());
    Building().insert(id_);
  }
  ~Registered() {
    std::lock_guard<std::mutex> lock(BuildingLock());
    Building().erase(id_);
  }
  Registered(const Registered &) = delete;
  Registered &operator=(const Registered &) = delete;

 private:
  FileId id_;
};

bool BuiltHere(const struct stat &st) {
  std::lock_guard<std::mutex> lock(BuildingLock());
  return Building().count(FileId{st.st_dev, st.st_ino}) != 0;
}

// Removes what builders that died left in `dir`, the caller holding the
// directory's flock. A builder holds its temporary file's flock from the
// moment it makes it (under the directory's flock too) until it is renamed
// or removed: a temporary file this sweep can hold has no builder any more.
// Side files whose temporary file is gone go as well.
void SweepLeftovers(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> temps, sides;
  while (const dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(kTempPrefix, 0) != 0 || name.size() < kTempName) continue;
    (name.size() == kTempName ? temps : sides).push_back(dir + "/" + name);
  }
  closedir(d);
  for (const std::string &temp : temps) {
    // Under the directory's flock no temporary file is made: a name lstat
    // saw names that file still, or nothing (its builder renamed it).
    struct stat st {};
    if (lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || BuiltHere(st)) continue;
    const int fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) RemoveDatabase(temp);
    close(fd);
  }
  for (const std::string &side : sides) {
    const std::string temp = side.substr(0, dir.size() + 1 + kTempName);
    bool known = side == temp + kHeldSuffix;
    for (const char *suffix : kSideFiles) known = known || side == temp + suffix;
    if (known && access(temp.c_str(), F_OK) != 0 && errno == ENOENT) unlink(side.c_str());
  }
}

// The temporary file of one build, made and held (flock) under the
// directory's flock, after a sweep of what dead builders left there. A
// directory this process cannot read is not swept; its temporary file is
// held all the same.
class TempFile {
 public:
  int16_t Make(const std::string &dir) {
    const DirectoryLock lock(dir);
    if (lock.held()) SweepLeftovers(dir);
    const std::string pattern = TempPattern(dir);
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    fd_ = mkstemp(temp.data());
    const int why = errno;
    if (fd_ >= 0) {
      flock(fd_, LOCK_EX);  // a file of its own: nobody else can hold it yet
      path_ = temp.data();
      struct stat st {};
      if (fstat(fd_, &st) == 0) registered_ = std::make_unique<Registered>(FileId{st.st_dev, st.st_ino});
    }
    if (fd_ >= 0) return BSTATUS_SUCCESS;
    return why == ENOSPC || why == EDQUOT ? int16_t{BSTATUS_DISK_FULL} : int16_t{BSTATUS_CREATE_IO};
  }
  // Closed only when the build is over: SQLite has closed its connections
  // on the file by then, so their locks cannot go with this descriptor.
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  const std::string &path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::unique_ptr<Registered> registered_;
};

// Makes the side files as the file's creator, with the file's mode, and
// leaves them: a reader of another account then never makes them itself.
void MakeSideFiles(const std::string &path, const std::string *ownerName) {
  std::unique_ptr<SqliteStorage> f;
  SqliteStorage::Open(path, ownerName, &f);
}

// Before the old file's side files go, whatever its WAL still holds is
// moved into the file itself: a WAL left beside the new file would be read
// into it, and a rename that fails afterwards must leave the old file whole.
int16_t SettleOldFile(const std::string &path) {
  if (access((path + "-wal").c_str(), F_OK) != 0) return BSTATUS_SUCCESS;
  checkpoints::Settle();
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt *s = nullptr;
  int busy = 0;
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &s, nullptr);
  if (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    busy = sqlite3_column_int(s, 0);
    rc = SQLITE_OK;
  }
  int16_t st = (rc & 0xff) == SQLITE_NOTADB ? int16_t{BSTATUS_SUCCESS} : StatusFromSqlite(rc, db);
  if (st == BSTATUS_SUCCESS && busy != 0) st = BSTATUS_FILE_IN_USE;
  sqlite3_finalize(s);
  sqlite3_close_v2(db);
  return st == BSTATUS_SUCCESS || st == BSTATUS_DISK_FULL || st == BSTATUS_FILE_IN_USE ? st
                                                                                      : int16_t{BSTATUS_CREATE_IO};
}

// A rollback journal SQLite would play back: one that starts with its magic
// number. An empty one, or one whose header was zeroed, is a leftover.
bool LiveJournal(const std::string &path) {
  static constexpr unsigned char kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[8] = {};
  const ssize_t n = read(fd, head, sizeof head);
  close(fd);
  return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kMagic, sizeof kMagic) == 0;
}

// Renames the built file over `path` and makes the name durable. Until the
// directory's sync says it is, the file being replaced keeps a second name
// (a hard link): when the sync fails, it is renamed back, so a failed build
// leaves what was there, and a new name that was not there is removed. A
// file system without hard links cannot hold the old file: there a failed
// sync leaves the new file in place (the caller can see that by its
// identity) and gives BSTATUS_CREATE_IO all the same.
int16_t PutInPlace(const std::string &tempPath, const std::string &path, bool exists, const std::string &dir) {
  const DirectoryLock lock(dir);
  const std::string held = tempPath + kHeldSuffix;
  const bool holding = exists && link(path.c_str(), held.c_str()) == 0;
  if (rename(tempPath.c_str(), path.c_str()) != 0) {
    const int16_t failed = errno == ENOSPC || errno == EDQUOT ? BSTATUS_DISK_FULL : BSTATUS_CREATE_IO;
    if (holding) unlink(held.c_str());
    RemoveDatabase(tempPath);
    return failed;
  }
  if (SyncDirectory(dir) == BSTATUS_SUCCESS) {
    if (holding) unlink(held.c_str());
    return BSTATUS_SUCCESS;
  }
  // Whether this sync reaches the disk or not, the name is the old file's
  // again (or nobody's) for every process from now on.
  if (holding ? rename(held.c_str(), path.c_str()) == 0 : !exists && unlink(path.c_str()) == 0) SyncDirectory(dir);
  return BSTATUS_CREATE_IO;
}

}  // namespace

int16_t BuildBeside(const std::string &path, const std::function<int16_t(const std::string &)> &build) {
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  TempFile temp;
  if (const int16_t made = temp.Make(dir)) return made;
  // mkstemp makes the file private; the new file gets the mode a plain
  // creation would give it, or the mode and owner of the file it replaces.
  fchmod(temp.fd(), exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask()));
  if (exists && fchown(temp.fd(), st.st_uid, st.st_gid) != 0) {
    // Only root may give a file away; anyone else keeps it.
  }
  const std::string &tempPath = temp.path();

  if (const int16_t made = build(tempPath)) {
    RemoveDatabase(tempPath);
    return made;
  }
  // The build left the file whole and synced, its WAL copied in: what may
  // stay of that WAL holds nothing the file lacks. A rollback journal that
  // could be played back would.
  if (LiveJournal(tempPath + "-journal")) {
    RemoveDatabase(tempPath);
    return BSTATUS_CREATE_IO;
  }
  for (const char *suffix : kSideFiles) unlink((tempPath + suffix).c_str());
  // The old file's side files must not be taken for the new file's.
  if (exists) {
    if (const int16_t settled = SettleOldFile(path)) {
      RemoveDatabase(tempPath);
      return settled;
    }
  }
  for (const char *suffix : kSideFiles) unlink((path + suffix).c_str());
  return PutInPlace(tempPath, path, exists, dir);
}

std::string DiskFileIdentity(const std::string &name) {
  char buf[PATH_MAX];
  return realpath(name.c_str(), buf) != nullptr ? std::string(buf) : name;
}

int16_t HoldDiskFile(const std::string &name, bool exclusive, std::unique_ptr<OpenHold> *out) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return BSTATUS_FILE_NOT_FOUND;  // and no lock file for it
  // Every open holds the lock file shared, an exclusive open holds it alone,
  // so an exclusive open and any other open exclude each other across
  // processes and blocks alike.
  const int fd = OpenLockFile(name);
  if (fd >= 0) {
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      close(fd);
      return BSTATUS_FILE_IN_USE;
    }
  } else if (exclusive) {
    return BSTATUS_ACCESS_DENIED;  // nowhere to record the exclusion
  }
  // Without a lock file (a read-only place that has none) nothing can hold
  // the file alone either: there is nothing to keep apart.
  *out = std::make_unique<FlockHold>(fd);
  return BSTATUS_SUCCESS;
}

int16_t OpenDiskStorage(const std::string &name, const std::string *ownerName, std::unique_ptr<Storage> *out) {
  std::unique_ptr<SqliteStorage> f;
  if (const int16_t st = SqliteStorage::Open(name, ownerName, &f)) return st;
  *out = std::move(f);
  return BSTATUS_SUCCESS;
}

namespace {

// The new file's first records, written while it still has its temporary
// name: they are in the file itself, synced, before the rename gives it the
// caller's name.
int16_t FillBuilt(const std::string &temp, const std::string *ownerName, const FillNew &fill) {
  std::unique_ptr<SqliteStorage> f;
  if (const int16_t st = SqliteStorage::Open(temp, ownerName, &f))
    return st == BSTATUS_DISK_FULL ? st : int16_t{BSTATUS_CREATE_IO};
  if (const int16_t st = fill(*f)) return st;
  f->EndRead();
  const int16_t settled = SettleWal(f->db());
  return settled == BSTATUS_SUCCESS || settled == BSTATUS_DISK_FULL ? settled : int16_t{BSTATUS_CREATE_IO};
}

}  // namespace

int16_t CreateDiskStorage(const std::string &path, const FileSpec &spec, bool replace, const ToolValues &tools,
                          const FillNew &fill, const NewOwner *owner) {
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && !replace) return BSTATUS_FILE_EXISTS;
  if (exists && S_ISDIR(st.st_mode)) return BSTATUS_CREATE_IO;

  const int lock = OpenLockFile(path);
  if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0) {
    close(lock);
    return BSTATUS_FILE_IN_USE;
  }
  FlockHold hold(lock);

  // The owner's record (a slow hash) is made before anything is built.
  owner::Record record;
  owner::Key key{};
  if (owner != nullptr && !owner::MakeRecord(owner->name, owner->mode, &record, &key))
    return BSTATUS_IO_ERROR;  // out of memory for the hash
  const std::string *name = owner != nullptr ? &owner->name : nullptr;
  const int16_t built = BuildBeside(path, [&](const std::string &temp) {
    const int16_t made = SqliteStorage::CreateAt(temp, spec, tools, owner != nullptr ? &record : nullptr, &key);
    return made != BSTATUS_SUCCESS || !fill ? made : FillBuilt(temp, name, fill);
  });
  owner::Wipe(key.data(), key.size());
  if (built != BSTATUS_SUCCESS) return built;
  MakeSideFiles(path, name);
  return BSTATUS_SUCCESS;
}

}  // namespace korvo::recmgr
