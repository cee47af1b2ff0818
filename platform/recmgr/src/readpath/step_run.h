// Rows in physical order a storage read ahead for the Step operations:
// Step Next and Previous hand them out while the stamp taken before they
// were read is current, so that a program stepping through the file pays
// one statement per run, not per record. Shared by every block on the file:
// a run is found by the position a block stands on. The storage drops it on
// any write of its own.
#ifndef KORVO_RECMGR_READPATH_STEP_RUN_H
#define KORVO_RECMGR_READPATH_STEP_RUN_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "backend/storage.h"

namespace korvo::recmgr {

struct StepRun {
  bool forward = true;
  CommitStamp stamp{};
  std::vector<int64_t> pos, ver;
  std::vector<std::size_t> length;
  std::vector<uint8_t> records;  // each in room for the longest record
  std::size_t next = 0;          // the length of the next run

  void Drop() { pos.clear(); }

  // Whether the run holds the row after `pos` going that way (its stamp is
  // the caller's to check); *index is that row.
  bool After(bool way, int64_t from, std::size_t *index) const {
    if (pos.empty() || forward != way) return false;
    const auto at = way ? std::lower_bound(pos.begin(), pos.end(), from)
                        : std::lower_bound(pos.begin(), pos.end(), from, std::greater<>());
    if (at == pos.end() || *at != from || at + 1 == pos.end()) return false;
    *index = static_cast<std::size_t>(at - pos.begin()) + 1;
    return true;
  }

  // Empties the run for one read from `from`, and gives its length: a run
  // read on from the end of the last one doubles; any other starts short,
  // so that a program stepping a few records reads few.
  std::size_t Restart(bool way, int64_t from, std::size_t room) {
    constexpr std::size_t kFirst = 8, kMost = 1024, kMostBytes = 256 * 1024;
    const bool onward = !pos.empty() && forward == way && pos.back() == from;
    std::size_t n = onward ? std::min(next * 2, kMost) : kFirst;
    n = std::max<std::size_t>(1, std::min(n, kMostBytes / std::max<std::size_t>(room, 1)));
    Drop();
    forward = way;
    next = n;
    if (records.size() < n * room) records.resize(n * room);
    ver.resize(n);
    length.resize(n);
    return n;
  }

  // Keeps row i of the run being read (Restart made room for it). The
  // caller has checked that `bytes` fits `room`.
  void Put(std::size_t i, std::size_t room, const void *record, std::size_t bytes, int64_t position,
           int64_t version) {
    if (bytes > 0) std::memcpy(records.data() + i * room, record, bytes);
    length[i] = bytes;
    ver[i] = version;
    pos.push_back(position);
  }

  RowView Row(std::size_t i, std::size_t room) const {
    RowView row;
    row.pos = pos[i];
    row.ver = ver[i];
    row.record = records.data() + i * room;
    row.length = length[i];
    return row;
  }
};

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_READPATH_STEP_RUN_H
