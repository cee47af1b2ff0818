// Create Index and Drop Index: keys added to and taken from a file that has
// records, each one write transaction of the storage's.
#include <korvo/btrcall.h>

#include "engine/engine.h"

namespace korvo::recmgr {

int16_t CreateIndex(Handle &h, const Call &c) {
  if (h.readOnly) return BSTATUS_ACCESS_DENIED;
  if (c.data == nullptr || c.dataLength == nullptr) return BSTATUS_DATA_BUFFER;
  Storage &f = *h.file;
  KeyDef key;
  if (const int16_t st = ParseKeySpec(f.spec(), static_cast<const uint8_t *>(c.data), *c.dataLength, &key))
    return st;
  int number = 0;
  return f.AddKey(key, &number);
}

int16_t DropIndex(Handle &h, const Call &c) {
  if (h.readOnly) return BSTATUS_ACCESS_DENIED;
  Storage &f = *h.file;
  if (!f.spec().HasKey(c.keyNumber)) return BSTATUS_INVALID_KEY;
  return f.DropKey(static_cast<std::size_t>(c.keyNumber));
}

}  // namespace korvo::recmgr
