// Position blocks and what they hold: one Handle per open block, with its
// cursor, and the process-wide table that ties blocks to handles. Everything
// here is used under the engine's lock.
#ifndef KORVO_RECMGR_HANDLES_H
#define KORVO_RECMGR_HANDLES_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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

struct Handle {
  std::shared_ptr<File> file;
  bool readOnly = false;
  int lockFd = -1;            // shared or exclusive flock on the lock file
  const void *block = nullptr;
  uint64_t generation = 0;
  Cursor cursor;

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
