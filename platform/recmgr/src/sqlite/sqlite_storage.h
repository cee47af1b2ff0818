// A record-manager file on disk: one SQLite database (schema.h), one
// connection per file per process with its statements prepared once.
#ifndef KORVO_RECMGR_SQLITE_SQLITE_STORAGE_H
#define KORVO_RECMGR_SQLITE_SQLITE_STORAGE_H

#include <sqlite3.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sqlite/commit_intent.h"
#include "sqlite/commit_stamp.h"
#include "sqlite/schema.h"
#include "storage/location.h"
#include "storage/storage.h"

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
  static int16_t Open(const std::string &path, std::unique_ptr<SqliteStorage> *out, Layout layout = Layout::Check);

  // Writes a new, empty file at `path` (which must exist empty or not at
  // all) for `spec` with `tools` stored, whole and synced, with nothing left
  // in a journal: the caller may rename it. A failure leaves a file to delete.
  static int16_t CreateAt(const std::string &path, const FileSpec &spec, const ToolValues &tools);

  const FileSpec &spec() const override { return spec_; }
  schema::Format format() const { return format_; }
  sqlite3 *db() const { return db_; }
  bool writable() const override { return writable_; }

  int16_t SeekKey(std::size_t key, Seek how, const std::string &form, int64_t dup, RowView *out) override;
  int16_t ReadRun(std::size_t key, bool forward, const std::string &form, int64_t dup, std::size_t max,
                  std::vector<uint8_t> *rows, std::size_t *count) override;
  int16_t Step(Physical how, int64_t pos, RowView *out) override;
  int16_t AtPosition(int64_t pos, int key, RowView *out) override;
  int16_t KeysAt(int64_t pos, int64_t *ver, KeyColumns *out) override;
  int16_t LastDuplicate(std::size_t key, const std::string &form, int64_t *dup) override;
  int16_t HighestOf(std::size_t key, RowView *out) override;
  int16_t Count(int key, int64_t *out) override;

  int16_t Begin() override;
  int16_t Commit() override;
  void Rollback() override;
  int16_t Insert(const uint8_t *record, const KeyColumns &keys, int64_t *pos) override;
  int16_t Update(int64_t pos, const uint8_t *record, const KeyColumns &keys) override;
  int16_t Delete(int64_t pos) override;

  // held_transaction.cpp
  int16_t Hold() override;
  bool held() const override { return held_; }
  int16_t CommitHeld() override;
  void AbortHeld() override;
  // One file's part of a commit over several (CommitTogether): commits with
  // the before-images kept and the intent named.
  int16_t CommitPart(const intent::Intent &in);
  const std::string &path() const { return path_; }

  bool TakeStamp(CommitStamp *out) const override { return peek_.Take(out); }
  bool StampCurrent(const CommitStamp &stamp) const override { return peek_.Current(stamp); }

  int16_t NewLocks(std::unique_ptr<RecordLocks> *out) override;  // record_locks.cpp

  int16_t GetTool(const std::string &name, std::string *value) override;
  int16_t SetTool(const std::string &name, const std::string &value) override;

 private:
  SqliteStorage() = default;

  // The statement, prepared on first use, or null with *status set.
  sqlite3_stmt *KeyStatement(schema::KeyQuery q, std::size_t key, int16_t *status);
  sqlite3_stmt *FileStatement(schema::FileQuery q, int16_t *status);
  // Steps `s` once and copies its row (pos, ver, data and, when formCol is
  // not negative, the form and duplicate number there) into the row buffer.
  int16_t TakeRow(sqlite3_stmt *s, int formCol, int16_t notFound, RowView *out);
  int16_t BindKeys(sqlite3_stmt *s, const uint8_t *record, const KeyColumns &keys);
  // Step Next and Previous from the run, when it holds the row after `pos`
  // and nothing was committed since it was read; else reads a new run.
  int16_t StepRelative(bool forward, int64_t pos, RowView *out);

  // Rows in physical order read ahead for the Step operations: in format 2
  // each is a descent of the index of positions and one of the table, which
  // a run of them pays once (see docs/storage.md, Read-ahead). Shared by
  // every block on the file: a run is found by the position a block stands
  // on. Any write through this connection drops it.
  struct StepRun {
    bool forward = true;
    CommitStamp stamp{};
    std::vector<int64_t> pos, ver;
    std::vector<uint8_t> records;
    std::size_t next = 0;  // the length of the next run
    void Drop() { pos.clear(); }
  };

  // One call's step inside a held transaction (held_transaction.cpp).
  int16_t BeginStep();
  int16_t CommitStep();
  void RollbackStep();

  sqlite3 *db_ = nullptr;
  schema::Format format_ = schema::kNewest;
  std::string path_;      // the file's real path, for a commit over several files
  std::string opened_;    // the name it was opened by, for its lock file
  bool held_ = false;     // a transaction of the process's is open (Hold)
  bool stepOpen_ = false; // and one call's step inside it
  bool writable_ = false;
  WalIndexPeek peek_;
  FileSpec spec_;
  std::vector<uint8_t> row_;  // what the last RowView points into
  std::vector<std::array<sqlite3_stmt *, static_cast<std::size_t>(schema::KeyQuery::Count_)>> keyStmts_;
  std::array<sqlite3_stmt *, static_cast<std::size_t>(schema::FileQuery::Count_)> fileStmts_{};
  sqlite3_stmt *nextPos_ = nullptr;  // format 2's schema::NextPositionSql
  StepRun stepRun_;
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

// How long a writer waits for another process's write before
// BSTATUS_FILE_IN_USE: five seconds, or KORVO_RECMGR_BUSY_MS milliseconds
// when that is set (read at each open).
int BusyTimeoutMs();

// The page cache of a connection, in KiB: KORVO_RECMGR_CACHE_MB mebibytes
// when that is set (read at each open), else room for the whole file of
// `fileBytes` and a quarter more to grow, at least 64 MiB, at most an
// eighth of the machine's memory (but never under SQLite's own 2 MiB) and
// 1 GiB. Pages are taken only as they are read: a file browsed a little
// costs little.
int64_t CacheKiB(int64_t fileBytes);

// The format Create makes: the newest, or format 1 when
// KORVO_RECMGR_CREATE_FORMAT is 1, for files that programs of an older
// record manager must still open.
schema::Format CreateFormat();

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_SQLITE_SQLITE_STORAGE_H
