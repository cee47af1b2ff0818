#include "sqlite/commit_intent.h"

#include <fcntl.h>
#include <korvo/btrcall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sqlite/crypt_vfs.h"
#include "sqlite/sqlite_status.h"
#include "sqlite/sqlite_storage.h"

namespace korvo::recmgr::intent {
namespace {

constexpr const char *kUndo = "korvo_undo";          // every row the transaction touched
constexpr const char *kUndoRow = "korvo_undo_row";   // the rows as they were, same columns as the records
constexpr const char *kIntentTable = "korvo_intent"; // the intent this file's images belong to
constexpr const char *kMarkName = "unsettled intent";  // in korvo_meta while the file names an intent
constexpr const char kMagic[] = "korvo-intent 1\n";
constexpr off_t kStateAt = sizeof kMagic - 1;        // one byte: P pending, C committed
constexpr char kPending = 'P', kCommitted = 'C';

int Exec(sqlite3 *db, const std::string &sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

int16_t Status(int rc, sqlite3 *db) { return StatusFromSqlite(rc, db); }

int16_t StatusFromErrno() {
  return errno == ENOSPC || errno == EDQUOT ? int16_t{BSTATUS_DISK_FULL} : int16_t{BSTATUS_IO_ERROR};
}

std::string DirOf(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

bool SyncDir(const std::string &dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0 || errno == EINVAL;
  close(fd);
  return ok;
}

// An open-file-description lock: the kernel drops it when its holder dies,
// so a lock that cannot be taken means its committer is still at work.
bool LockWhole(int fd) {
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &l) == 0;
}

bool HasTable(sqlite3 *db, const char *name) {
  sqlite3_stmt *s = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1", -1, &s, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
    found = sqlite3_step(s) == SQLITE_ROW;
  }
  sqlite3_finalize(s);
  return found;
}

std::vector<std::string> Texts(sqlite3 *db, const std::string &sql) {
  std::vector<std::string> out;
  sqlite3_stmt *s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK)
    while (sqlite3_step(s) == SQLITE_ROW) {
      const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
      out.emplace_back(t != nullptr ? t : "");
    }
  sqlite3_finalize(s);
  return out;
}

std::string ClearSql() {
  return std::string("DELETE FROM ") + kUndo + "; DELETE FROM " + kUndoRow + "; DELETE FROM " + kIntentTable +
         "; DELETE FROM " + schema::kMetaTable + " WHERE name = '" + kMarkName + "';";
}

std::string RestoreSql() {
  return std::string("DELETE FROM ") + schema::kRecordTable + " WHERE pos IN (SELECT pos FROM " + kUndo +
         "); INSERT INTO " + schema::kRecordTable + " SELECT * FROM " + kUndoRow + ";" + ClearSql();
}

// Finishes the part of intent `path` in the file at `db`, in one write
// transaction of its own: nothing when the file holds no part of it.
bool FinishFile(sqlite3 *db, const std::string &path, bool forward) {
  if (Exec(db, "BEGIN IMMEDIATE") != SQLITE_OK) return false;
  bool mine = false;
  for (const std::string &p : Texts(db, std::string("SELECT path FROM ") + kIntentTable)) mine = mine || p == path;
  if (mine && Exec(db, forward ? ClearSql() : RestoreSql()) != SQLITE_OK) {
    Exec(db, "ROLLBACK");
    return false;
  }
  if (Exec(db, "COMMIT") != SQLITE_OK) {
    Exec(db, "ROLLBACK");
    return false;
  }
  return true;
}

// `durable`: synced when it commits. Forward is only cleanup: lost in a
// crash, it is done again, forward, whether the intent is still there (C)
// or not. Back must be on disk before the intent goes, or the file would
// name a removed intent, which reads as forward.
bool FinishFileAt(const std::string &file, const std::string &path, bool forward, bool durable) {
  sqlite3 *db = nullptr;
  bool ok = false;
  // Through the encrypting VFS: an encrypted file open in this process has
  // its key there; one that is not is finished by its own next opener.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, crypt::VfsName()) ==
      SQLITE_OK) {
    sqlite3_busy_timeout(db, BusyTimeoutMs());
    Exec(db, durable ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = OFF");
    ok = !HasTable(db, kIntentTable) || FinishFile(db, path, forward);
  }
  sqlite3_close_v2(db);
  return ok;
}

// The intent file: the magic line, the state byte and a newline, then one
// file a line.
bool ReadIntent(int fd, char *state, std::vector<std::string> *files) {
  std::string text;
  char buf[4096];
  ssize_t n = 0;
  while ((n = pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0) text.append(buf, buf + n);
  if (text.compare(0, kStateAt, kMagic) != 0 || text.size() < kStateAt + 2) return false;
  *state = text[kStateAt];
  std::size_t at = kStateAt + 2;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    files->push_back(text.substr(at, end - at));
  return true;
}

}  // namespace

int16_t PrepareUndo(sqlite3 *db) {
  const std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + kUndo +
                          "(pos INTEGER PRIMARY KEY); CREATE TABLE IF NOT EXISTS " + kUndoRow + " AS SELECT * FROM " +
                          schema::kRecordTable + " WHERE 0; CREATE TABLE IF NOT EXISTS " + kIntentTable +
                          "(path TEXT NOT NULL);";
  return Status(Exec(db, sql), db);
}

int16_t SaveBefore(sqlite3 *db, int64_t pos, bool existed) {
  // Prepared per call: a change inside a transaction pays a few
  // microseconds more, and the storage's statement table stays its own.
  const std::string mark = std::string("INSERT OR IGNORE INTO ") + kUndo + "(pos) VALUES (?1)";
  sqlite3_stmt *s = nullptr;
  int rc = sqlite3_prepare_v3(db, mark.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) return Status(rc, db);
  sqlite3_bind_int64(s, 1, pos);
  rc = sqlite3_step(s);
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return Status(rc, db);
  if (!existed || sqlite3_changes(db) == 0) return BSTATUS_SUCCESS;  // new, or its first image is kept
  const std::string copy = std::string("INSERT INTO ") + kUndoRow + " SELECT * FROM " + schema::kRecordTable +
                           " WHERE pos = ?1";
  rc = sqlite3_prepare_v3(db, copy.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) return Status(rc, db);
  sqlite3_bind_int64(s, 1, pos);
  rc = sqlite3_step(s);
  sqlite3_finalize(s);
  return rc == SQLITE_DONE ? int16_t{BSTATUS_SUCCESS} : Status(rc, db);
}

int16_t DropUndo(sqlite3 *db) { return Status(Exec(db, ClearSql()), db); }

int16_t ForgetUndoLayout(sqlite3 *db) {
  if (HasTable(db, kIntentTable) &&
      !Texts(db, std::string("SELECT path FROM ") + kIntentTable + " LIMIT 1").empty())
    return BSTATUS_FILE_IN_USE;
  return Status(Exec(db, std::string("DROP TABLE IF EXISTS ") + kUndoRow), db);
}

Intent::~Intent() {
  if (fd_ >= 0) close(fd_);
}

int16_t Intent::Write(const std::vector<std::string> &files) {
  files_ = files;
  const std::string dir = DirOf(files.front());
  std::string pattern = dir + "/.korvo-txn-XXXXXX";
  fd_ = mkstemp(pattern.data());
  if (fd_ < 0) return StatusFromErrno();
  path_ = pattern;
  if (!LockWhole(fd_)) return BSTATUS_LOCK_ERROR;
  // Readers of the files judge the intent by its lock and state: whoever may
  // read the first file may read it too.
  struct stat first {};
  if (stat(files.front().c_str(), &first) == 0) fchmod(fd_, first.st_mode & 0644);
  std::string text = kMagic;
  text += kPending;
  text += '\n';
  for (const std::string &f : files) text += f + "\n";
  if (pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) || fsync(fd_) != 0 ||
      !SyncDir(dir)) {
    const int16_t st = StatusFromErrno();
    unlink(path_.c_str());
    return st;
  }
  return BSTATUS_SUCCESS;
}

int16_t Intent::Name(sqlite3 *db) const {
  sqlite3_stmt *s = nullptr;
  const std::string sql = std::string("INSERT INTO ") + kIntentTable + "(path) VALUES (?1)";
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(s, 1, path_.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(s);
    rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  sqlite3_finalize(s);
  // Readers of other processes ask for the mark, not for the table, which
  // a file that never took part in such a commit does not have.
  if (rc == SQLITE_OK)
    rc = Exec(db, std::string("INSERT OR REPLACE INTO ") + schema::kMetaTable + "(name, value) VALUES ('" +
                      kMarkName + "', 1)");
  return Status(rc, db);
}

int16_t Intent::MarkCommitted() {
  if (pwrite(fd_, &kCommitted, 1, kStateAt) != 1 || fsync(fd_) != 0) {
    const int16_t st = StatusFromErrno();
    // Not known to be on disk: put the pending mark back before anything is
    // undone, so that a crash meanwhile cannot take the rest forward.
    if (pwrite(fd_, &kPending, 1, kStateAt) != 1 || fsync(fd_) != 0) return BSTATUS_LOCK_ERROR;
    return st;
  }
  return BSTATUS_SUCCESS;
}

void Intent::Finish(bool forward) {
  bool all = true;
  for (const std::string &f : files_) all = FinishFileAt(f, path_, forward, !forward) && all;
  // Not synced: an intent that comes back after a crash names files that
  // no longer name it, and is left alone.
  if (all) unlink(path_.c_str());
}

void Recover(sqlite3 *db) {
  if (!HasTable(db, kIntentTable)) return;
  for (const std::string &path : Texts(db, std::string("SELECT DISTINCT path FROM ") + kIntentTable)) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      // Removed only after every file dropped its images: this one's
      // cleanup was all that was left.
      if (errno == ENOENT) FinishFile(db, path, true);
      continue;
    }
    char state = 0;
    std::vector<std::string> files;
    if (LockWhole(fd) && ReadIntent(fd, &state, &files)) {
      bool all = true;
      for (const std::string &f : files) all = FinishFileAt(f, path, state == kCommitted, true) && all;
      if (all) unlink(path.c_str());
    }
    close(fd);  // a live committer keeps its lock: its own End finishes
  }
}

std::string MarkSql() {
  return std::string("SELECT EXISTS (SELECT 1 FROM ") + schema::kMetaTable + " WHERE name = '" + kMarkName + "')";
}

namespace {

Verdict JudgeOne(const std::string &path, bool canWrite, std::vector<std::string> *gone) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return Verdict::Refuse;
    // Gone before this snapshot was looked at again: the file was settled
    // meanwhile (the snapshot is older) or only its cleanup was left.
    if (std::find(gone->begin(), gone->end(), path) == gone->end()) {
      gone->push_back(path);
      return Verdict::Again;
    }
    return canWrite ? Verdict::Recover : Verdict::Serve;
  }
  // Asked, not taken: a reader must never keep a recovery from its lock.
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  const bool asked = fcntl(fd, F_OFD_GETLK, &l) == 0;
  char state = 0;
  std::vector<std::string> files;
  const bool read = asked && l.l_type == F_UNLCK && ReadIntent(fd, &state, &files);
  close(fd);
  if (!asked) return Verdict::Refuse;
  if (l.l_type != F_UNLCK) return Verdict::Wait;  // its committer, or a recovery, at work
  if (!read) return canWrite ? Verdict::Recover : Verdict::Refuse;
  if (state == kCommitted) return canWrite ? Verdict::Recover : Verdict::Serve;
  return canWrite ? Verdict::Recover : Verdict::Refuse;
}

}  // namespace

Verdict Judge(sqlite3 *db, bool canWrite, std::vector<std::string> *gone) {
  if (!HasTable(db, kIntentTable)) return Verdict::Serve;
  Verdict worst = Verdict::Serve;
  for (const std::string &path : Texts(db, std::string("SELECT DISTINCT path FROM ") + kIntentTable))
    worst = std::max(worst, JudgeOne(path, canWrite, gone));
  return worst;
}

}  // namespace korvo::recmgr::intent
