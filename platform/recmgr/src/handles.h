// Position blocks and what they hold: one Handle per open block, with its
// cursor, and the process-wide table that ties blocks to handles. Everything
// here is used under the engine's lock.
#ifndef KORVO_RECMGR_HANDLES_H
#define KORVO_RECMGR_HANDLES_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file.h"

namespace korvo::recmgr {

// Where a block stands. `path` is the key number of the key path; kPhysical
// after a Step operation, kNoPath before any positioning.
struct Cursor {
  static constexpr int kNoPath = -2;
  static constexpr int kPhysical = -1;
  enum class State { None, Current, Between };

  State state = State::None;  // Between: the current record was deleted
  int path = kNoPath;
  int64_t pos = 0;            // the record's position
  int64_t ver = 0;            // its version when this block read or wrote it
  std::string key;            // order-preserving key value on `path`
  int64_t dup = 0;            // its duplicate number on `path`
};

// Rows a block read ahead along its key path, for Get Next or Get Previous
// to hand out without a statement of their own. They hold only while the
// block still stands on the row before them (anchorPos, anchorVer) and the
// file's commit stamp is the one taken before they were read: then nothing
// was committed since, here or in any other process, and they are what a
// fresh read would find. No statement stays open between calls.
struct ReadAhead {
  static constexpr std::size_t kFirstRun = 8;       // rows read after a seek
  static constexpr std::size_t kMaxRun = 1024;      // doubling up to this
  static constexpr std::size_t kMaxBytes = 1 << 18;  // and at most this much memory

  bool forward = true;
  int path = -1;
  int64_t anchorPos = 0;
  int64_t anchorVer = 0;
  CommitStamp stamp{};
  std::size_t rowSize = 0;     // pos, ver, dup (8 each), the record, the key form
  std::size_t count = 0;       // rows read
  std::size_t next = 0;        // the next row to hand out
  std::size_t run = kFirstRun; // rows the next read asks for
  std::vector<uint8_t> rows;
};

struct Handle {
  std::shared_ptr<File> file;
  bool readOnly = false;
  int lockFd = -1;            // shared or exclusive flock on the lock file
  const void *block = nullptr;
  uint64_t generation = 0;
  Cursor cursor;
  ReadAhead ahead;

  Handle() = default;
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  ~Handle();
};

// The one lock every entry point takes.
std::mutex &EngineLock();

// The handle the block names, or null when the block is not open (never
// opened, zero-filled, copied, closed, or garbage).
Handle *FindHandle(const void *block);

// Opens the file at `path` (resolved) on `block` with the given open mode.
// A block that is still open is closed first.
int16_t OpenHandle(void *block, const std::string &path, int mode);

// Frees the block's handle and clears its mark. 3 when not open.
int16_t CloseHandle(void *block);

// Closes every handle of this process.
void CloseAllHandles();

// Takes the lock file of `path` exclusively, without waiting, for replacing
// the file. Returns the descriptor, -1 when another open holds it (85), or
// -2 when no lock file can be made.
int LockForReplace(const std::string &path);

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_HANDLES_H
