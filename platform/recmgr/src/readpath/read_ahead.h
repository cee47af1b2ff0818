// Rows a block read ahead along its key path, for Get Next or Get Previous
// to hand out without a statement of their own. They hold only while the
// block still stands on the row before them (anchorPos, anchorVer) and the
// file's commit stamp is the one taken before they were read: then nothing
// was committed since, here or in any other process, and they are what a
// fresh read would find. No read stays open between calls.
#ifndef KORVO_RECMGR_READPATH_READ_AHEAD_H
#define KORVO_RECMGR_READPATH_READ_AHEAD_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "backend/storage.h"

namespace korvo::recmgr {

struct ReadAhead {
  static constexpr std::size_t kFirstRun = 8;        // rows read after a seek
  static constexpr std::size_t kMaxRun = 1024;       // doubling up to this
  static constexpr std::size_t kMaxBytes = 1 << 18;  // and at most this much memory

  bool forward = true;
  int path = -1;
  int64_t anchorPos = 0;
  int64_t anchorVer = 0;
  CommitStamp stamp{};
  uint64_t serial = 0;          // TransactionSerial() when the rows were read
  std::size_t rowSize = 0;      // RowHeader, room for the longest record, the key form
  std::size_t count = 0;        // rows read
  std::size_t next = 0;         // the next row to hand out
  std::size_t run = kFirstRun;  // rows the next read asks for
  RunRows rows;
  // Taken with the run, for the serves that need no call into the storage
  // but the stamp's: the keys as read at the stamp (Refresh then has nothing
  // to do), the storage's Generation(), and of the file specification the
  // key (valid while the generation stands) and what the buffers must take.
  bool keysRead = false;
  uint64_t generation = 0;
  const KeyDef *key = nullptr;
  std::size_t recordRoom = 0;    // FileSpec::MaxRecord()
  std::size_t recordLength = 0;  // of a fixed-length record; 0 when variable

  // The i-th row read, as a view into `rows`; `room` is FileSpec::MaxRecord().
  RowView Row(std::size_t i, std::size_t room) const;
};

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_READPATH_READ_AHEAD_H
