// Owners of files on a server (Set Owner, Clear Owner): the owner's record
// in the catalog, checked at Open as on disk. Nothing is rewritten: the
// modes that would encrypt the file are refused.
#include <korvo/btrcall.h>

#include "backend/postgres/pg_storage.h"

namespace korvo::recmgr::pg {

int16_t PgStorage::PutOwner(const std::string *record) {
  WriteTxn txn(*this);
  if (const int16_t st = txn.Begin()) return st;
  Params p;
  p.Int(id_);
  if (record != nullptr) p.Bytes(*record);
  Result r;
  const int16_t st = record != nullptr
                         ? conn_->Run("korvo_owner_set", "UPDATE korvo.files SET owner = $2 WHERE id = $1",
                                      {kInt8, kBytea}, p, &r)
                         : conn_->Run("korvo_owner_clear", "UPDATE korvo.files SET owner = NULL WHERE id = $1",
                                      {kInt8}, p, &r);
  if (st != BSTATUS_SUCCESS) return st;
  return txn.Commit();
}

int16_t PgStorage::SetOwner(const std::string &name, int mode) {
  if (owner::Encrypts(mode)) return BSTATUS_INVALID_OPERATION;
  if (!writable_) return BSTATUS_ACCESS_DENIED;
  owner::Record r;
  if (!owner::MakeRecord(name, mode, &r, nullptr)) return BSTATUS_IO_ERROR;  // out of memory for the hash
  const std::string encoded = owner::Encode(r);
  if (const int16_t st = PutOwner(&encoded)) return st;
  owner_.Set(r, name);
  return BSTATUS_SUCCESS;
}

int16_t PgStorage::ClearOwner() {
  if (owner_.mode() == owner::kNone) return BSTATUS_SUCCESS;
  if (!writable_) return BSTATUS_ACCESS_DENIED;
  if (const int16_t st = PutOwner(nullptr)) return st;
  owner_.Clear();
  return BSTATUS_SUCCESS;
}

}  // namespace korvo::recmgr::pg
