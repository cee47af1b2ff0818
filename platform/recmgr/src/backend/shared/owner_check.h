// A file's owner as both storages keep it: its record (never the name) and
// the last name accepted, known again at once (the first check of a name
// is a slow hash).
#ifndef KORVO_RECMGR_BACKEND_SHARED_OWNER_CHECK_H
#define KORVO_RECMGR_BACKEND_SHARED_OWNER_CHECK_H

#include <string>

#include "owner/owner_name.h"

namespace korvo::recmgr {

class OwnerCheck {
 public:
  int mode() const { return record_.mode; }
  const owner::Record &record() const { return record_; }
  // The record as stored, encoded: false when it is damaged, or when it
  // names an encrypting mode and `encrypting` is not (an encrypting owner
  // lives in the file's header, never in a row). Empty: no owner.
  bool Decode(const std::string &encoded, bool encrypting);
  // True when `name` is the owner's name.
  bool NameIs(const std::string &name);
  // `record` is the owner now, and `name` its name, accepted.
  void Set(const owner::Record &record, const std::string &name);
  void Accept(const std::string &name);
  void Clear();

 private:
  owner::Record record_;  // mode owner::kNone without an owner
  bool accepted_ = false;  // a name was accepted, its tag kept
  owner::Tag acceptedTag_{};
};

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_SHARED_OWNER_CHECK_H
