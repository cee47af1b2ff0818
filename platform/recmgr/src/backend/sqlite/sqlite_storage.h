// A record-manager file on disk: one SQLite database (schema.h), one
// connection per file per process with its statements prepared once.
#ifndef KORVO_RECMGR_BACKEND_SQLITE_SQLITE_STORAGE_H
#define KORVO_RECMGR_BACKEND_SQLITE_SQLITE_STORAGE_H

#include <sqlite3.h>

#include <korvo/btrcall.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend/sqlite/commit_intent.h"
#include "backend/sqlite/commit_stamp.h"
#include "readpath/read_cache.h"
#include "readpath/step_run.h"
#include "backend/sqlite/crypt_vfs.h"
#include "backend/sqlite/key_catalogue.h"
#include "backend/sqlite/places.h"
#include "backend/sqlite/positions.h"
#include "backend/sqlite/statements.h"
#include "owner/owner_name.h"
#include "backend/sqlite/schema.h"
#include "backend/sqlite/write_turns.h"
#include "backend/sqlite/disk_files.h"
#include "backend/location.h"
#include "backend/session.h"
#include "backend/shared/rows.h"
#include "backend/storage.h"

namespace korvo::recmgr {

class SqliteStorage final : public Storage {
 public:
  ~SqliteStorage() override;

  // Opens the database at `path`: BSTATUS_FILE_NOT_FOUND when missing,
  // BSTATUS_NOT_OUR_FILE when not one of ours, BSTATUS_IO_ERROR when its
  // layout is damaged. A file this process may not write is opened
  // read-only (writes then give BSTATUS_ACCESS_DENIED). The file check
  // opens without the layout check, to report each problem itself.
  enum class Layout { Check, Skip };
  // `ownerName` (null: none given) opens an encrypted file: without the
  // owner's name it gives BSTATUS_INVALID_OWNER.
  static int16_t Open(const std::string &path, const std::string *ownerName, std::unique_ptr<SqliteStorage> *out,
                      Layout layout = Layout::Check);

  // Writes a new, empty file at `path` (which must exist empty or not at
  // all) for `spec` with `tools` stored, whole and synced, with nothing left
  // in a journal: the caller may rename it. A failure leaves a file to delete.
  // With `owner` the file has that owner from the start: its record in
  // korvo_meta, or for an encrypting mode in the header of a file encrypted
  // with `key` from its first page.
  static int16_t CreateAt(const std::string &path, const FileSpec &spec, const ToolValues &tools,
                          const owner::Record *owner = nullptr, const owner::Key *key = nullptr);

  schema::Format format() const { return format_; }
  sqlite3 *db() const { return db_; }

  // Reads along a key: its statements, and what is kept of them (kept_).
  int16_t SeekKey(std::size_t key, Seek how, const std::string &form, int64_t dup, RowView *out) override;
  int16_t ReadRun(std::size_t key, bool forward, const std::string &form, int64_t dup, std::size_t max,
                  RunRows *rows, std::size_t *count) override;
  int16_t ReadRecordRun(std::size_t key, bool forward, const std::string &form, int64_t dup, std::size_t max,
                        RunRows *rows, std::size_t *count) override;
  int16_t LastDuplicate(std::size_t key, const std::string &form, int64_t *dup) override;
  int16_t HighestOf(std::size_t key, RowView *out) override;
  int16_t Count(int key, int64_t *out) override;
  // Reads by position: the file's statements, and the step run (stepRun_).
  int16_t Step(Physical how, int64_t pos, RowView *out) override;
  int16_t AtPosition(int64_t pos, int key, RowView *out) override;
  int16_t KeysAt(int64_t pos, int64_t *ver, KeyColumns *out) override;
  int16_t RowAt(int key, int64_t rank, RowView *out) override;
  int16_t RowsBefore(int key, const std::string &form, int64_t dup, int64_t pos, int64_t *out) override;
  // Estimated (places.h).
  int16_t RowAtFraction(int key, int64_t fraction, bool keep, RowView *out) override {
    return places_.RowAt(key, fraction, keep, out);
  }
  int16_t FractionAt(int key, const Mark &at, bool keep, int64_t *fraction) override {
    return places_.FractionAt(key, at, keep, fraction);
  }
  // The reads places.h makes, on `key` or (negative) physical order: the
  // row `skip` rows on from the first at or after `from`, with its form
  // (BSTATUS_END_OF_FILE past the last); that row's mark alone; how many
  // rows are at or after `from` and before `to`.
  int16_t RowFrom(int key, const Mark &from, int64_t skip, RowView *out);
  int16_t MarkFrom(int key, const Mark &from, int64_t skip, Mark *out);
  int16_t RowsBetween(int key, const Mark &from, const Mark &to, int64_t *out);
  // The file's count of changes (schema::kChangesName), as this connection
  // sees it: its own transaction's included.
  int16_t Changes(int64_t *out);
  // places_row.cpp. The sketch of `path` kept in the file
  // (schema::PlacesName; BSTATUS_KEY_NOT_FOUND when none), and keeping one:
  // only where this connection may write, outside any transaction, and
  // never waiting for another writer (it is kept at a later reading).
  int16_t PlacesRow(int path, std::string *value);
  void KeepPlacesRow(int path, const std::string &value);
  // The file's version of its keys as this connection last read them.
  int64_t KeysVersion() const { return keys_.version(); }

  // The states of this connection, written down as SQLite's pager writes
  // its own: what holds in each (CheckState asserts it in debug builds).
  //   Idle     No transaction and no read held. Nothing of a write is
  //            unkept (positions_, unkeptChanges_).
  //   Reading  A read held between calls (held_read.cpp): the mark's
  //            statement stands stepped in the snapshot readStamp_ stamps;
  //            SQLite is in autocommit, no transaction of ours is open.
  //   Writing  A write transaction of its own, Begin ... Commit (BEGIN
  //            IMMEDIATE, settled_reads.cpp): no read held; what it gave
  //            and counted is kept into the file as it commits.
  //   Held     The process's transaction (Hold ... CommitHeld) between
  //            calls: SQLite's transaction is open unless SQLite ended it
  //            itself after an I/O error (BeginStep finds that); no read
  //            held; nothing unkept; the file is in the process's table of
  //            files held (HeldHere).
  //   Step     One call's step inside it (savepoint korvo_step).
  // Idle and Reading go to Writing through Begin and to Held through Hold
  // (both end the held read first); Held goes to Step through Begin and
  // back through Commit or Rollback; CommitHeld and AbortHeld end in Idle.
  enum class State { Idle, Reading, Writing, Held, Step };
  State state() const;
  void CheckState() const;

  // Transactions: one call's writes (Begin ... Commit), and the process's
  // transaction across calls (held_transaction.cpp).
  int16_t Begin() override;
  int16_t Commit() override;
  void Rollback() override;
  int16_t Hold() override;
  bool held() const override { return txn_ != Txn::None; }
  int16_t CommitHeld() override;
  void AbortHeld() override;

  // Row writes, inside Begin ... Commit.
  int16_t Insert(const uint8_t *record, std::size_t length, KeyColumns *keys, int64_t *pos) override;
  int16_t Update(int64_t pos, const uint8_t *record, std::size_t length, KeyColumns *keys) override;
  int16_t Delete(int64_t pos) override;
  // One file's part of a commit over several (CommitTogether): commits with
  // the before-images kept and the intent named.
  int16_t CommitPart(const intent::Intent &in);
  const std::string &path() const { return path_; }

  // added_keys.cpp
  int16_t AddKey(const KeyDef &key, int *number) override;
  int16_t DropKey(std::size_t number) override;
  int16_t Refresh(bool *changed) override;

  bool TakeStamp(CommitStamp *out) const override { return peek_.Take(out); }
  bool StampCurrent(const CommitStamp &stamp) const override { return peek_.Current(stamp); }
  bool KeysReadAt(const CommitStamp &stamp) const override { return keys_.ReadAt(stamp); }

  // held_read.cpp. Ends the read kept open between calls, if one is: every
  // write, checkpoint and rewrite of this connection's begins with it.
  void EndRead();
  bool EndIdleRead(ReadClock::time_point now) override;

  int16_t NewLocks(std::unique_ptr<RecordLocks> *out) override;  // record_locks.cpp

  int16_t GetTool(const std::string &name, std::string *value) override;
  int16_t SetTool(const std::string &name, const std::string &value) override;
  void Loading(bool on) override;
  void AfterWrite(int16_t status) override;  // room.cpp
  void LeaveInherited() override { turns_.LeaveInherited(); }

  // owner_storage.cpp
  int16_t SetOwner(const std::string &name, int mode) override;
  int16_t ClearOwner() override;

 private:
  // ReadRun and ReadRecordRun: from what is kept, or read (and kept when it
  // may be).
  int16_t ReadKeyRun(bool forms, std::size_t key, bool forward, const std::string &form, int64_t dup,
                     std::size_t max, RunRows *rows, std::size_t *count);
  // A run read from the file; without `forms` the form columns are neither
  // read nor copied.
  int16_t ReadRunOf(bool forms, std::size_t key, bool forward, const std::string &form, int64_t dup,
                    std::size_t max, std::vector<uint8_t> *rows, std::size_t *count);
  SqliteStorage() = default;

  // The statement, prepared on first use, or null with *status set.
  sqlite3_stmt *KeyStatement(schema::KeyQuery q, std::size_t key, int16_t *status) {
    return stmts_.Key(db_, spec_, q, key, status);
  }
  sqlite3_stmt *FileStatement(schema::FileQuery q, int16_t *status) {
    return stmts_.File(db_, spec_, format_, q, status);
  }
  // Steps a statement without parameters or rows (BEGIN, COMMIT) to its end.
  int16_t RunFileStatement(schema::FileQuery q);
  // Steps `s` once and copies its row (pos, ver, data and, when formCol is
  // not negative, the form and duplicate number there) into the row buffer.
  int16_t TakeRow(sqlite3_stmt *s, int formCol, int16_t notFound, RowView *out);
  // Steps the bound `s`, whose one row is a number, into *out.
  int16_t NumberOf(sqlite3_stmt *s, int64_t *out);
  int16_t BindKeys(sqlite3_stmt *s, const uint8_t *record, std::size_t length, const KeyColumns &keys);
  // The record in column `col` of the row `s` stands on, unpacked
  // (record_codec.h); false when it is damaged or of a length the file
  // does not take. Valid until the next unpacking or the next step.
  bool Unpacked(sqlite3_stmt *s, int col, const uint8_t **record, std::size_t *length);
  RowBuffer rows_;  // what the last RowView points into, and the codec's room
  // Step Next and Previous from the run, when it holds the row after `pos`
  // and nothing was committed since it was read; else reads a new run.
  int16_t StepRelative(bool forward, int64_t pos, RowView *out);

  // Rows in physical order read ahead for the Step operations: in format 2
  // each is a descent of the index of positions and one of the table, which
  // a run of them pays once (see docs/design.md, Read-ahead). Any write
  // through this connection drops it.

  // added_keys.cpp. The file's version of its keys (0 until one is added
  // or dropped) into *out.
  int16_t SchemaVersion(int64_t *out);
  // Inside BEGIN IMMEDIATE: kKeysChanged, the transaction rolled back and
  // the keys read again, when another process changed them.
  int16_t KeysAsRead();
  // Reads the file specification and the keys' numbers again, drops every
  // statement made for the old ones and marks the keys that changed.
  int16_t ReloadSpec();
  // Writes `next` into korvo_meta and changes the layout by `sql`, in one
  // write transaction: AddKey's and DropKey's common part.
  int16_t ChangeKeys(const FileSpec &next, const std::string &sql, const std::function<int16_t()> &fill);
  void DropStatements() { stmts_.Drop(); }

  // settled_reads.cpp. Another process's transaction over several files is
  // not to be seen before its intent is committed: the first step of every
  // read, and every write transaction's start, make sure the snapshot holds
  // no part of one that is still unsettled (docs/design.md, "A transaction
  // over several files").
  // Steps the bound read `s` for the first time, *rc its result; a status
  // when the snapshot could not be settled within the busy time.
  int16_t FirstStep(sqlite3_stmt *s, int *rc);
  int16_t SettledStep(sqlite3_stmt *s, int *rc);
  // Steps `s` in the held read; one that fails ends it.
  int16_t HeldStep(sqlite3_stmt *s, int *rc);
  // BEGIN IMMEDIATE, with the keys as read, in a settled snapshot: one
  // that is not is rolled back, the file settled, and begun again.
  int16_t SettledBegin();
  // Steps the mark's statement (left open, holding the snapshot) into *marked.
  int16_t StepMark(bool *marked);
  // Acts on a verdict other than Serve: false when the read must give up.
  bool Act(intent::Verdict v, const std::chrono::steady_clock::time_point &deadline,
           std::chrono::milliseconds *pause);
  sqlite3_stmt *markStmt_ = nullptr;
  bool short_ = false;  // room.cpp: a write found the disk full, and it has not had room since
  WriteTurns turns_;  // write_turns.h: SettledBegin waits its turn
  std::unique_ptr<BusyWait> busy_ = std::make_unique<BusyWait>();  // the connection's busy handler's
  CommitStamp settled_{};      // nothing committed since: no unsettled part in the file
  bool settledValid_ = false;

  // The stamp when the write transaction began, under its write lock, and
  // the changes made before it: its commit, when it changed something and
  // is the one commit since (TakeAfterOwn), leaves the keys, the settled
  // file and the next position known, so that the next write need not read
  // them again (docs/design.md, Transactions, durability and locks).
  void KeepKnown();
  CommitStamp begun_{};
  bool begunValid_ = false;
  int64_t changesBefore_ = 0;

  // held_read.cpp. The read kept open between calls: the mark's statement
  // stays stepped, its snapshot the one `readStamp_` stamps. HoldRead
  // begins holding the read the mark's statement has open; HeldReadServes
  // tells whether the next statement may read in it (nothing committed
  // since, held less than kReadMost) and notes the use, else ends it.
  void HoldRead(const CommitStamp &stamp);
  bool HeldReadServes();
  bool readHeld_ = false;
  CommitStamp readStamp_{};
  ReadClock::time_point readSince_{}, readUsed_{};

  // One call's step inside a held transaction (held_transaction.cpp).
  // The process's transaction and the step inside it: one state, not two
  // flags (a step is never open outside a held transaction).
  enum class Txn { None, Held, Step };
  void SetHeld(bool held);  // txn_, and the process's table of files it holds
  int16_t BeginStep();
  int16_t CommitStep();
  void RollbackStep();
  Txn txn_ = Txn::None;

  // The connection and what names it.
  sqlite3 *db_ = nullptr;
  schema::Format format_ = schema::kNewest;
  std::string path_;      // the file's real path, for a commit over several files
  std::string opened_;    // the name it was opened by, for its lock file
  std::string checkpointPath_;  // the checkpointer's name for it (checkpoints.h): absolute
  int64_t cacheKiB_ = 0;  // the page cache as sized at open (CacheKiB)
  WalIndexPeek peek_;
  Statements stmts_;

  // A write's own: the positions it gives (positions.h) and the changes the
  // write transaction (or the held transaction's step) made so far, added
  // to the file's count as it commits, in its commit.
  int16_t NextPosition(int64_t *pos) { return positions_.Next(db_, pos); }
  int16_t KeepPositions() { return positions_.Keep(db_); }
  int16_t KeepChanges();
  Positions positions_;
  int64_t unkeptChanges_ = 0;

  Places places_{*this};
  // Binds `m` as the statement's first pair (or position) and, unless null,
  // `to` as its end.
  void BindMarks(sqlite3_stmt *s, int key, const Mark &m, const Mark *to);
  StepRun stepRun_;
  // Runs read along key paths and rows found by key, for the next read of
  // the same; never filled inside a write transaction, whose rows the stamp
  // does not show.
  ReadCache kept_;
  // The stamp to keep and find reads under, when they may be: false inside
  // a write transaction.
  bool KeepingReads(CommitStamp *stamp) const {
    return kept_.budget() > 0 && txn_ == Txn::None && sqlite3_get_autocommit(db_) && peek_.Take(stamp);
  }
  // Before every write and after a rollback or a change of keys: the rows
  // read ahead may no longer be the file's.
  void DropRuns() {
    stepRun_.Drop();
    kept_.Drop();
  }
  // owner_storage.cpp: builds the file anew beside itself, encrypted with
  // `record` in its header and `key`, or plain (null), and reopens it
  // (`name` opens an encrypted one).
  int16_t Rewrite(const owner::Record *record, const owner::Key *key, const std::string *name);
  void TakeOver(SqliteStorage &other);

  // Owner and encryption: the owner's record is Storage's (owner_).
  std::unique_ptr<crypt::KeyUse> keyUse_;  // an encrypted file's key, while open

  KeyCatalogue keys_;  // the keys as read (key_catalogue.h)
};

// Resets a statement when it goes out of scope, ending its read.
class StmtScope {
 public:
  explicit StmtScope(sqlite3_stmt *s) : s_(s) {}
  ~StmtScope() {
    if (s_ != nullptr) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  StmtScope(const StmtScope &) = delete;
  StmtScope &operator=(const StmtScope &) = delete;

 private:
  sqlite3_stmt *s_;
};

// The lock file beside the file at `path` (disk_files.cpp), whatever name
// or link reaches it, made with the file's mode when missing: read-write
// where it can be, else read-only; -1 when it cannot be opened. The caller
// owns the descriptor.
int OpenLockFile(const std::string &path);
// The lock file's read-write descriptor when it exists and this process may
// write it, else -1: never made here (a file still being built has none).
int OpenWritableLockFile(const std::string &path);

// A writable connection's way with its WAL and -shm at the last close.
void KeepSideFiles(sqlite3 *db);

// A file of this process's transaction, held with its write lock (Hold):
// no other connection can change it meanwhile, and it holds no unsettled
// part of anyone's commit, or its Hold would have settled it.
bool HeldHere(const std::string &path);

// The page cache of a connection, in KiB: KORVO_RECMGR_CACHE_MB mebibytes
// when that is set (read at each open), else room for the whole file of
// `fileBytes` and a quarter more to grow, at least 64 MiB, at most an
// eighth of the machine's memory (but never under SQLite's own 2 MiB) and
// 1 GiB. Pages are taken only as they are read: a file browsed a little
// costs little.
int64_t CacheKiB(int64_t fileBytes);

// The bound of what a connection keeps of its reads (ReadCache), in bytes:
// KORVO_RECMGR_READ_CACHE_MB mebibytes when that is set (0 keeps nothing;
// read at each open), else as much as its page cache of `cacheKiB`. Taken
// only as rows are read.
std::size_t ReadCacheBytes(int64_t cacheKiB);

// The format Create makes: the newest, or format 1 when
// KORVO_RECMGR_CREATE_FORMAT is 1, for files that programs of an older
// record manager must still open.
schema::Format CreateFormat();

// Builds a file beside `path` with `build` (given the temporary name, it
// leaves a whole, synced file there, with nothing in a journal) and puts it
// in place of `path`: renamed over it once the old file's side files are
// gone (its WAL copied into it first, so that a failed rename leaves it
// whole), then the directory synced. A kill at any moment leaves the old
// file or the new one, whole; any failure leaves the old file as it was and
// no temporary file. The caller keeps every other open away.
int16_t BuildBeside(const std::string &path, const std::function<int16_t(const std::string &)> &build);

// The end of every build beside: switches the new file `db` to WAL,
// copies what that put in the WAL into the file and proves it complete,
// and closes it (also on failure). BSTATUS_DISK_FULL or BSTATUS_CREATE_IO.
int16_t FinishBuilt(sqlite3 *db);
// Copies everything the WAL of `db` holds into the file, synced, and proves
// nothing was left uncopied: BSTATUS_FILE_IN_USE when another connection
// kept some of it, else the status of the failure.
int16_t SettleWal(sqlite3 *db);
// A build's failure `code` as its status (BSTATUS_DISK_FULL, else
// BSTATUS_CREATE_IO); closes `db`.
int16_t BuildFailed(int code, sqlite3 *db);

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_SQLITE_SQLITE_STORAGE_H
