// Set Owner and Clear Owner: the checks of the call; the storage keeps the
// owner and rewrites the file when the mode encrypts it.
#include <korvo/btrcall.h>

#include "engine/engine.h"
#include "owner/owner_name.h"

namespace korvo::recmgr {
namespace {

// Both go through the file alone: no other block of this process and no
// other process may have it open, so none can be left reading a file that
// changed its owner or was rewritten under it.
template <typename Fn>
int16_t Alone(Handle &h, Fn &&fn) {
  if (BlocksOn(h.file.get()) != 1) return BSTATUS_FILE_IN_USE;
  if (const int16_t st = h.hold->TakeAlone()) return st;
  const int16_t st = fn();
  h.hold->Share();
  h.ahead.count = 0;  // the rows read ahead came from the file as it was
  return st;
}

}  // namespace

int16_t SetOwner(Handle &h, const Call &c) {
  std::string fromKey, fromData;
  const bool named = owner::NameFromBuffer(c.key, c.keyLength, &fromKey) == owner::Given::Name &&
                     c.dataLength != nullptr &&
                     owner::NameFromBuffer(c.data, *c.dataLength, &fromData) == owner::Given::Name;
  const bool valid = named && fromKey == fromData && c.keyNumber >= 0 && c.keyNumber <= owner::kMostMode;
  int16_t st = BSTATUS_INVALID_OWNER;
  if (valid) {
    if (h.readOnly) {
      st = BSTATUS_ACCESS_DENIED;
    } else if (h.file->ownerMode() != owner::kNone) {
      st = BSTATUS_OWNER_SET;
    } else {
      st = Alone(h, [&] { return h.file->SetOwner(fromKey, c.keyNumber); });
      if (st == BSTATUS_SUCCESS) h.ownerNamed = true;
    }
  }
  owner::Wipe(fromKey.data(), fromKey.size());
  owner::Wipe(fromData.data(), fromData.size());
  return st;
}

int16_t ClearOwner(Handle &h, const Call &c) {
  (void)c;
  if (h.file->ownerMode() == owner::kNone) return BSTATUS_SUCCESS;
  if (!h.ownerNamed) return BSTATUS_INVALID_OWNER;
  if (h.readOnly) return BSTATUS_ACCESS_DENIED;
  return Alone(h, [&] { return h.file->ClearOwner(); });
}

}  // namespace korvo::recmgr
