// One record-manager file as this process holds it: the SQLite connection,
// the parsed file specification and the prepared statements. Every position
// block open on the same file shares one File.
//
// On-disk layout (see docs/storage.md):
//   korvo_meta(name, value)    'format' = kFormat, 'spec' = the file specification
//   korvo_tool(name, value)    data kept for tools (the utility's description)
//   korvo_record(pos INTEGER PRIMARY KEY AUTOINCREMENT, ver, data, k0, d0, ...)
//   korvo_key<N> on korvo_record(k<N>) for unique keys, (k<N>, d<N>) otherwise
#ifndef KORVO_RECMGR_FILE_H
#define KORVO_RECMGR_FILE_H

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filespec.h"

namespace korvo::recmgr {

inline constexpr const char *kFormat = "korvo-recmgr 1";

// Statements on one key's index. Each returns pos, ver, data, k, d (the runs
// give 0 for d on a unique key, where it is always 0).
enum class KeyQuery {
  First, Last, Next, Prev, Equal, Greater, GreaterOrEqual, Less, LessOrEqual,
  NextRun, PrevRun,  // as Next and Prev, but up to ?3 rows: a cursor's read-ahead
  MaxDup,     // SELECT max(d) for a key value: the next duplicate's number
  Distinct,   // number of distinct key values
  MaxValue,   // the record holding the highest key value (autoincrement)
  Count_
};

enum class FileQuery {
  ByPos,        // pos, ver, data, k0, d0, k1, d1, ...
  StepFirst, StepLast, StepNext, StepPrev,  // pos, ver, data
  VerByPos,
  Insert, Update, Delete,
  RecordCount,
  ToolGet, ToolSet,
  Count_
};

// A copy of the file's wal-index header: SQLite rewrites it in shared memory
// with every commit by any connection in any process, so an unchanged header
// means nothing was committed since the copy was taken.
struct CommitStamp {
  static constexpr std::size_t kWords = 12;  // both 48-byte copies of the header
  uint64_t words[kWords];
};

class File {
 public:
  ~File();
  File(const File &) = delete;
  File &operator=(const File &) = delete;

  // Opens the database at `path`. 12 when missing, 30 when not one of ours,
  // 2 when damaged.
  static int16_t Open(const std::string &path, std::unique_ptr<File> *out);

  // Writes a new, empty file at `path` (which must not exist) for `spec`.
  static int16_t CreateAt(const std::string &path, const FileSpec &spec);

  const FileSpec &spec() const { return spec_; }
  const std::string &path() const { return path_; }
  sqlite3 *db() const { return db_; }

  // The statement, prepared on first use and reset, or null with *status set.
  sqlite3_stmt *Key(KeyQuery q, std::size_t key, int16_t *status);
  sqlite3_stmt *Query(FileQuery q, int16_t *status);

  // Copies the commit stamp into *out; false when this connection cannot
  // read it (not in WAL mode, opened read-only, an unknown wal-index layout).
  // Taken before a read begins, an unchanged stamp afterwards proves that the
  // read still shows the file as it is, without starting a read transaction.
  bool TakeStamp(CommitStamp *out) const;
  // Only after TakeStamp gave true. Inline: it runs on every Get Next.
  bool StampCurrent(const CommitStamp &stamp) const {
    std::atomic_thread_fence(std::memory_order_acquire);
    const auto *words = reinterpret_cast<const volatile uint64_t *>(walIndex_);
    uint64_t diff = 0;
    for (std::size_t i = 0; i < CommitStamp::kWords; ++i) diff |= words[i] ^ stamp.words[i];
    return diff == 0;
  }

  // BEGIN IMMEDIATE, waiting the busy time for other writers.
  int16_t Begin();
  int16_t Commit();
  void Rollback();

 private:
  File() = default;
  std::string KeySql(KeyQuery q, std::size_t key) const;
  std::string FileSql(FileQuery q) const;

  void MapWalIndex();

  sqlite3 *db_ = nullptr;
  const volatile uint8_t *walIndex_ = nullptr;  // SQLite's own mapping, valid while db_ is open
  std::string path_;
  FileSpec spec_;
  std::vector<std::array<sqlite3_stmt *, static_cast<std::size_t>(KeyQuery::Count_)>> keyStmts_;
  std::array<sqlite3_stmt *, static_cast<std::size_t>(FileQuery::Count_)> fileStmts_{};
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

// How long a writer waits for another process's write before 85: five
// seconds, or KORVO_RECMGR_BUSY_MS milliseconds when that is set (read at
// each open).
int BusyTimeoutMs();

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_FILE_H
