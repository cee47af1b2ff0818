/*
 * Matches names against an owner record, comparing tags first and running the full verification
 * only when no accepted tag fits.
 */
#include "backend/shared/owner_check.h"

namespace korvo::recmgr {

bool OwnerCheck::Decode(const std::string &encoded, bool encrypting) {
  // An empty text passes only where no encrypting owner is expected, and record_ stays as it was.
  if (encoded.empty() && !encrypting) return true;
  return owner::Decode(encoded, &record_) && owner::Encrypts(record_.mode) == encrypting;
}

bool OwnerCheck::NameIs(const std::string &name) {
  if (record_.mode == owner::kNone) return false;
  const owner::Tag tag = owner::TagOf(name);
  if (accepted_ && owner::SameTag(tag, acceptedTag_)) return true;
  if (!owner::Verify(record_, name, nullptr)) return false;
  accepted_ = true;
  acceptedTag_ = tag;
  return true;
}

void OwnerCheck::Set(const owner::Record &record, const std::string &name) {
  record_ = record;
  Accept(name);
}

void OwnerCheck::Accept(const std::string &name) {
  accepted_ = true;
  acceptedTag_ = owner::TagOf(name);
}

void OwnerCheck::Clear() {
  record_ = owner::Record{};
  // Clearing the flag is enough: NameIs reads the old tag only while it is set.
  accepted_ = false;
}

}  // namespace korvo::recmgr
