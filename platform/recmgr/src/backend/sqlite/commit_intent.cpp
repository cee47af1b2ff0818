#include "backend/sqlite/commit_intent.h"

#include <dirent.h>
#include <fcntl.h>
#include <korvo/btrcall.h>
#include <korvo/recmgr_tools.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>

#include "backend/sqlite/crypt_vfs.h"
#include "backend/sqlite/sqlite_status.h"
#include "backend/sqlite/sqlite_storage.h"

namespace korvo::recmgr::intent {
namespace {

constexpr const char *kUndo = "korvo_undo";          // every row the transaction touched
constexpr const char *kUndoRow = "korvo_undo_row";   // the rows as they were, same columns as the records
constexpr const char *kIntentTable = "korvo_intent"; // the intent this file's images belong to
constexpr const char *kMarkName = "unsettled intent";  // in korvo_meta while the file names an intent
constexpr const char kMagic[] = "korvo-intent 1\n";
constexpr const char *kPrefix = ".korvo-txn-";      // then six letters of mkstemp's
constexpr const char *kWritingSuffix = ".w";        // while its committer writes it
constexpr off_t kStateAt = sizeof kMagic - 1;        // one byte: P pending, C committed
constexpr char kPending = 'P', kCommitted = 'C';

int Exec(sqlite3 *db, const std::string &sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

void (*stepHook)(const char *) = nullptr;

void Reached(const char *step) {
  if (stepHook != nullptr) stepHook(step);
}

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

// An intent carries two open-file-description locks, which the kernel drops
// when their holder dies: byte 0, its keeper (the committer, or whoever
// settles it after the committer died), and byte 1, held by the committer
// until the outcome is on disk. So a reader tells a decided intent (byte 1
// free) from an undecided one without waiting for anybody's cleanup.
constexpr off_t kKeeperByte = 0, kUndecidedByte = 1;

bool Lock(int fd, off_t byte, short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = byte;
  l.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &l) == 0;
}

// Whether another open file description holds `byte`; false when the
// question itself failed (*asked).
bool Taken(int fd, off_t byte, bool *asked) {
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_start = byte;
  l.l_len = 1;
  *asked = fcntl(fd, F_OFD_GETLK, &l) == 0;
  return *asked && l.l_type != F_UNLCK;
}

// A read that fails says nothing: a file whose tables could not be read
// still holds whatever it held, and must never be taken for settled.
enum class Found { Yes, No, Unknown };

Found HasTable(sqlite3 *db, const char *name) {
  sqlite3_stmt *s = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1", -1, &s, nullptr) !=
      SQLITE_OK)
    return Found::Unknown;
  sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
  const int rc = sqlite3_step(s);
  sqlite3_finalize(s);
  return rc == SQLITE_ROW ? Found::Yes : rc == SQLITE_DONE ? Found::No : Found::Unknown;
}

// The first column of every row; false when the query failed.
bool Texts(sqlite3 *db, const std::string &sql, std::vector<std::string> *out) {
  out->clear();
  sqlite3_stmt *s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return false;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    out->emplace_back(t != nullptr ? t : "");
  }
  sqlite3_finalize(s);
  return rc == SQLITE_DONE;
}

// The intents the file names: Unknown when they could not be read.
Found NamedIntents(sqlite3 *db, std::vector<std::string> *paths) {
  paths->clear();
  const Found table = HasTable(db, kIntentTable);
  if (table != Found::Yes) return table;
  if (!Texts(db, std::string("SELECT DISTINCT path FROM ") + kIntentTable, paths)) return Found::Unknown;
  return paths->empty() ? Found::No : Found::Yes;
}

std::string ClearSql() {
  return std::string("DELETE FROM ") + kUndo + "; DELETE FROM " + kUndoRow + "; DELETE FROM " + kIntentTable +
         "; DELETE FROM " + schema::kMetaTable + " WHERE name = '" + kMarkName + "';";
}

// Each row put back is a change the file counts (schema::kChangesName),
// as the commit that changed it was.
std::string RestoreSql() {
  return std::string("INSERT INTO ") + schema::kMetaTable + "(name, value) SELECT '" + schema::kChangesName +
         "', count(*) FROM " + kUndo + " WHERE true ON CONFLICT (name) DO UPDATE SET value = value + excluded.value; " +
         "DELETE FROM " + schema::kRecordTable + " WHERE pos IN (SELECT pos FROM " + kUndo +
         "); INSERT INTO " + schema::kRecordTable + " SELECT * FROM " + kUndoRow + ";" + ClearSql();
}

enum class Finished { Done, Busy, Failed };

// Finishes the part of intent `path` in the file at `db`, in one write
// transaction of its own: nothing when the file holds no part of it. Done
// when the file is known to hold no part of it afterwards.
Finished FinishFile(sqlite3 *db, const std::string &path, bool forward) {
  const int begin = Exec(db, "BEGIN IMMEDIATE");
  if (begin != SQLITE_OK) return (begin & 0xff) == SQLITE_BUSY ? Finished::Busy : Finished::Failed;
  std::vector<std::string> named;
  const Found found = NamedIntents(db, &named);
  const bool mine = std::find(named.begin(), named.end(), path) != named.end();
  if (found == Found::Unknown || (mine && Exec(db, forward ? ClearSql() : RestoreSql()) != SQLITE_OK) ||
      Exec(db, "COMMIT") != SQLITE_OK) {
    Exec(db, "ROLLBACK");
    return Finished::Failed;
  }
  if (mine) Reached("part settled");
  return Finished::Done;
}

// `durable`: synced when it commits. Forward is only cleanup: lost in a
// crash, it is done again, forward, whether the intent is still there (C)
// or not. Back must be on disk before the intent goes, or the file would
// name a removed intent, which reads as forward. An encrypted file whose key
// this process does not hold cannot be opened (the VFS refuses it): it
// stays for its own next opener, and the intent with it. Busy: another
// connection has the file's write lock; asked again later.
Finished FinishFileAt(const std::string &file, const std::string &path, bool forward, bool durable) {
  // Its own write lock would keep this process waiting for itself.
  if (HeldHere(file)) return Finished::Done;
  sqlite3 *db = nullptr;
  Finished out = Finished::Failed;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, crypt::VfsName()) ==
      SQLITE_OK) {
    if (Exec(db, durable ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = OFF") == SQLITE_OK) {
      // Asked first in a read of the newest snapshot, which needs no lock:
      // once a file no longer names an intent whose outcome is decided it
      // never will again, and its write lock may be held by someone waiting
      // for another file of this very intent.
      std::vector<std::string> named;
      switch (NamedIntents(db, &named)) {
        case Found::No: out = Finished::Done; break;
        case Found::Yes:
          out = std::find(named.begin(), named.end(), path) == named.end() ? Finished::Done
                                                                           : FinishFile(db, path, forward);
          break;
        case Found::Unknown: break;
      }
    }
  } else if (errno = 0; access(file.c_str(), F_OK) != 0 && errno == ENOENT) {
    out = Finished::Done;  // a file that is gone holds no part of anything
  }
  sqlite3_close_v2(db);
  return out;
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
  std::vector<std::string> named;
  switch (NamedIntents(db, &named)) {
    case Found::Yes: return BSTATUS_FILE_IN_USE;
    case Found::Unknown: return BSTATUS_IO_ERROR;
    case Found::No: break;
  }
  return Status(Exec(db, std::string("DROP TABLE IF EXISTS ") + kUndoRow), db);
}

Intent::~Intent() {
  if (fd_ >= 0) close(fd_);
}

int16_t Intent::Write(const std::vector<std::string> &files) {
  files_ = files;
  int16_t st = BSTATUS_SUCCESS;
  // A sweep may take a name being written before its writer locks it (it
  // cannot tell a dead writer's from a new one): then write another.
  for (int attempt = 0; attempt < 8; ++attempt) {
    bool taken = false;
    st = WriteOnce(&taken);
    if (!taken) break;
  }
  if (st == BSTATUS_SUCCESS) Reached("intent written");
  return st;
}

int16_t Intent::WriteOnce(bool *taken) {
  const std::string dir = DirOf(files_.front());
  // Written and locked under a name of its own first, then linked to the
  // name files will carry: an intent is never seen unlocked while its
  // committer lives, nor incomplete, so whoever can lock one may judge it.
  std::string temp = dir + "/" + kPrefix + "XXXXXX" + kWritingSuffix;
  const int fd = mkstemps(temp.data(), static_cast<int>(std::strlen(kWritingSuffix)));
  if (fd < 0) return StatusFromErrno();
  const std::string final = temp.substr(0, temp.size() - std::strlen(kWritingSuffix));
  // Readers of the files judge the intent by its lock and state: whoever may
  // read the first file may read it too.
  struct stat first {};
  if (stat(files_.front().c_str(), &first) == 0) fchmod(fd, first.st_mode & 0644);
  std::string text = kMagic;
  text += kPending;
  text += '\n';
  for (const std::string &f : files_) text += f + "\n";
  int16_t st = BSTATUS_SUCCESS;
  bool linked = false;
  if (!Lock(fd, kKeeperByte, F_WRLCK) || !Lock(fd, kUndecidedByte, F_WRLCK)) {
    *taken = true;  // a sweep holds it
  } else if (pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) || fsync(fd) != 0) {
    st = StatusFromErrno();
  } else if (link(temp.c_str(), final.c_str()) != 0) {
    *taken = errno == ENOENT;  // a sweep removed it before it was locked
    st = StatusFromErrno();
  } else {
    linked = true;
  }
  unlink(temp.c_str());
  if (linked && !SyncDir(dir)) st = StatusFromErrno();
  if (*taken || st != BSTATUS_SUCCESS) {
    if (linked) unlink(final.c_str());  // named by no file yet
    close(fd);
    return *taken ? int16_t{BSTATUS_LOCK_ERROR} : st;
  }
  fd_ = fd;
  path_ = final;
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

void Intent::PartCommitted() const { Reached("part committed"); }

int16_t Intent::MarkCommitted() {
  if (pwrite(fd_, &kCommitted, 1, kStateAt) != 1 || fsync(fd_) != 0) {
    const int16_t st = StatusFromErrno();
    // Not known to be on disk: put the pending mark back before anything is
    // undone, so that a crash meanwhile cannot take the rest forward.
    if (pwrite(fd_, &kPending, 1, kStateAt) != 1 || fsync(fd_) != 0) return BSTATUS_LOCK_ERROR;
    return st;
  }
  // Decided: readers may serve the parts, writers clear them, at once.
  Lock(fd_, kUndecidedByte, F_UNLCK);
  Reached("committed");
  return BSTATUS_SUCCESS;
}

namespace {

// Settles every file's part of the intent at `path`, whose lock the caller
// holds, the way its state says, and removes it: forward at once, back only
// once no file is left holding a part. A file that cannot be put back here
// keeps its part and the intent: whoever settles it later removes both.
void Settle(const std::string &path, bool forward, bool durable, const std::vector<std::string> &files) {
  // File by file, never waiting on one while others could be settled: the
  // holder of one may be waiting for another of them to be settled.
  std::vector<std::string> left = files;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMs());
  auto pause = std::chrono::milliseconds(1);
  bool all = true;
  for (;;) {
    std::vector<std::string> busy;
    for (const std::string &f : left) {
      switch (FinishFileAt(f, path, forward, durable)) {
        case Finished::Done: break;
        case Finished::Busy: busy.push_back(f); break;
        case Finished::Failed: all = false; break;
      }
    }
    // Forward, a part left is cleanup that its file's next writer does: a
    // file naming a removed intent goes forward. Back, every part must be
    // put back before the intent may go.
    if (forward || busy.empty() || !all || std::chrono::steady_clock::now() >= deadline) {
      all = all && busy.empty();
      break;
    }
    left = std::move(busy);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  // Not synced: an intent that comes back after a crash is judged again,
  // and removed, by the next sweep.
  if ((forward || all) && unlink(path.c_str()) == 0) Reached("intent removed");
}

// The intent at `path`, when its committer is gone: its lock can be taken.
// Linked only once written, an intent is never short, but one a crash cut
// short before its first sync is named by no file and goes; a damaged one
// is left alone.
void SettleLeft(const std::string &path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  char state = 0;
  std::vector<std::string> files;
  if (Lock(fd, kKeeperByte, F_WRLCK)) {
    struct stat st {};
    if (ReadIntent(fd, &state, &files)) {
      Settle(path, state == kCommitted, true, files);
    } else if (fstat(fd, &st) == 0 && st.st_size < kStateAt + 2) {
      unlink(path.c_str());  // cut short before any file could name it
    }
  }
  close(fd);  // a live committer keeps its lock: its own End finishes
}

}  // namespace

void Intent::Finish(bool forward) {
  Settle(path_, forward, !forward, files_);
  close(fd_);
  fd_ = -1;
}

void Recover(sqlite3 *db) {
  std::vector<std::string> named;
  if (NamedIntents(db, &named) != Found::Yes) return;
  for (const std::string &path : named) {
    // Removed only once no file held a part of it: this one's cleanup,
    // lost with a crash, was all that was left.
    if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
      FinishFile(db, path, true);  // busy or failed: the next look does it
    } else {
      SettleLeft(path);
    }
  }
}

void Sweep(const std::string &file) {
  const std::string dir = DirOf(file);
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> found;
  const std::size_t prefix = std::strlen(kPrefix), suffix = std::strlen(kWritingSuffix);
  while (const dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix, kPrefix) == 0 && (name.size() == prefix + 6 || name.size() == prefix + 6 + suffix))
      found.push_back(dir + "/" + name);
  }
  closedir(d);
  for (const std::string &path : found) {
    if (path.size() > suffix && path.compare(path.size() - suffix, suffix, kWritingSuffix) == 0) {
      // One being written: named by no file yet. A live writer holds its
      // lock; one whose name is taken before it could lock it writes
      // another (Intent::Write).
      const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd >= 0 && Lock(fd, kKeeperByte, F_WRLCK)) unlink(path.c_str());
      if (fd >= 0) close(fd);
    } else {
      SettleLeft(path);
    }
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
    return Verdict::Committed;
  }
  // Asked, not taken: a reader must never keep a recovery from its lock.
  bool asked = false;
  const bool undecided = Taken(fd, kUndecidedByte, &asked);
  char state = 0;
  std::vector<std::string> files;
  const bool read = asked && !undecided && ReadIntent(fd, &state, &files);
  const bool kept = read && state != kCommitted && Taken(fd, kKeeperByte, &asked);
  close(fd);
  if (!asked) return Verdict::Refuse;
  if (undecided) return Verdict::Wait;  // its committer is at the commit point
  if (!read) return Verdict::Refuse;    // damaged: nobody can tell which way it goes
  if (state == kCommitted) return Verdict::Committed;
  if (kept) return Verdict::Wait;  // a recovery is at work
  return canWrite ? Verdict::Recover : Verdict::Refuse;
}

}  // namespace

Verdict Judge(sqlite3 *db, bool canWrite, std::vector<std::string> *gone) {
  std::vector<std::string> named;
  switch (NamedIntents(db, &named)) {
    case Found::No: return Verdict::Serve;
    case Found::Unknown: return Verdict::Wait;  // look again, up to the busy time
    case Found::Yes: break;
  }
  Verdict worst = Verdict::Serve;
  for (const std::string &path : named) worst = std::max(worst, JudgeOne(path, canWrite, gone));
  return worst;
}

}  // namespace korvo::recmgr::intent

namespace korvo::recmgr {

void SetCommitStepHook(void (*hook)(const char *step)) { intent::stepHook = hook; }

}  // namespace korvo::recmgr
