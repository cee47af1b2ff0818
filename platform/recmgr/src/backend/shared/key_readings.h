// The readings of a file's keys, kept alike on disk and on a server: the
// keys are read again whenever another process changes them, and each key
// remembers the reading from which it is what it is now.
#ifndef KORVO_RECMGR_BACKEND_SHARED_KEY_READINGS_H
#define KORVO_RECMGR_BACKEND_SHARED_KEY_READINGS_H

#include <korvo/btrcall.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "layout/filespec.h"

namespace korvo::recmgr {

class KeyReadings {
 public:
  uint64_t Generation() const { return generation_; }
  uint64_t KeySince(std::size_t key) const { return key < since_.size() ? since_[key] : 0; }
  // A new reading, from `was` to `next`: the keys that came, went or
  // changed are new from it on.
  void Read(const FileSpec &was, const FileSpec &next);
  void Swap(KeyReadings &other) {
    std::swap(generation_, other.generation_);
    since_.swap(other.since_);
  }

 private:
  uint64_t generation_ = 0;
  std::vector<uint64_t> since_ = std::vector<uint64_t>(KORVO_MAX_KEYS, 0);
};

// Create Index's number: the lowest free one from `first` on (0, or 1
// where key 0's number stays the positions'); false when the file has all
// the keys it may have.
bool FreeKeyNumber(const FileSpec &spec, std::size_t first, std::size_t *number);
// Drop Index's checks: 0, BSTATUS_INVALID_KEY for a key there is not,
// BSTATUS_NUMBER_OF_KEYS for the file's last key.
int16_t MayDropKey(const FileSpec &spec, std::size_t number);

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_SHARED_KEY_READINGS_H
