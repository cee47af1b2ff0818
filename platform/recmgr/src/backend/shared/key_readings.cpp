/*
 * Stamps keys that differ between two specifications with a new reading number, and picks or vets
 * the numbers of keys to add or drop.
 */
#include "backend/shared/key_readings.h"

namespace korvo::recmgr {

void KeyReadings::Read(const FileSpec &was, const FileSpec &next) {
  ++generation_;
  for (std::size_t k = 0; k < since_.size(); ++k) {
    const bool had = was.HasKey(static_cast<int>(k)), has = next.HasKey(static_cast<int>(k));
    if (had != has || (has && was.keys[k].raw != next.keys[k].raw)) since_[k] = generation_;
  }
}

bool FreeKeyNumber(const FileSpec &spec, std::size_t first, std::size_t *number) {
  if (spec.KeyCount() >= KORVO_MAX_KEYS) return false;
  std::size_t n = first;
  while (spec.HasKey(static_cast<int>(n))) ++n;
  // With `first` 1 and key 0 dropped, the count can be below the limit although every number from
  // 1 on is taken.
  if (n >= KORVO_MAX_KEYS) return false;
  *number = n;
  return true;
}

int16_t MayDropKey(const FileSpec &spec, std::size_t number) {
  if (!spec.HasKey(static_cast<int>(number))) return BSTATUS_INVALID_KEY;
  if (spec.KeyCount() == 1) return BSTATUS_NUMBER_OF_KEYS;
  return BSTATUS_SUCCESS;
}

}  // namespace korvo::recmgr
