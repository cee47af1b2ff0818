// What the tests of Insert Extended, the percentages, files without keys
// and the file flags share: a small file of 16-byte records (a 4-byte
// unsigned id, key 0; an 8-byte name, key 1, with duplicates) and thin
// callers of the operations they need.
#ifndef KORVO_TESTS_RECMGR_MORE_OPS_SUPPORT_H
#define KORVO_TESTS_RECMGR_MORE_OPS_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"
#include "values.h"

namespace korvo::test {

inline constexpr uint16_t kSmallRec = 16;

inline std::vector<uint8_t> SmallSpec(uint16_t fileFlags = 0) {
  return BuildSpec(kSmallRec, {{{1, 4, 0, BTYPE_UNSIGNED}}, {{5, 8, BKEY_DUPLICATES | BKEY_MODIFIABLE, BTYPE_STRING}}},
                   512, fileFlags);
}

// Record `id`: its id, a name, the id's low byte again at the end.
inline Bytes SmallRecord(uint32_t id, const std::string &name = "name", std::size_t length = kSmallRec) {
  Bytes r = Cat(LE(id, 4), Chars(name, 8));
  r.resize(length, 0);
  r[kSmallRec - 1] = static_cast<uint8_t>(id);
  return r;
}

inline uint32_t IdOf(const Bytes &record) { return SpecLoad32(record.data(), 0); }

// The records in the file (Stat).
inline uint32_t RecordCount(Btr &f) {
  Bytes stat(1024, 0);
  uint32_t len = static_cast<uint32_t>(stat.size());
  if (BTRCALL(BOP_STAT, f.block, stat.data(), &len, f.key, 255, 0) != 0) return UINT32_MAX;
  return SpecRecordCount(stat.data());
}

// An operation whose data buffer is `data` (resized to what it returns).
inline int16_t Call(Btr &f, uint16_t op, Bytes *data, int8_t key = 0) {
  uint32_t len = static_cast<uint32_t>(data->size());
  const int16_t st = BTRCALL(op, f.block, data->data(), &len, f.key, 255, key);
  data->resize(len);
  return st;
}

}  // namespace korvo::test

#endif  // KORVO_TESTS_RECMGR_MORE_OPS_SUPPORT_H
