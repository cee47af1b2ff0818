// The record the reliability tests write: every byte is either a key or
// derived from the keys, and the last four bytes are a checksum over the
// rest, so a record that is half one write and half another shows at once.
//
//   0  id        int 4     key 0, unique, not modifiable
//   4  group     lstring 10 key 1, duplicates, modifiable, case-insensitive
//   14 version   unsigned 4 key 2, duplicates, modifiable
//   18 counters  4 x uint32 one per concurrent worker
//   34 total     uint32    the sum of the counters
//   38 creator   uint32    the worker whose insert stored the record
//   42 filler    18 bytes  derived from id and version
//   60 checksum  uint32    FNV-1a over bytes 0..59
#ifndef KORVO_TESTS_RELIABILITY_LEDGER_H
#define KORVO_TESTS_RELIABILITY_LEDGER_H

#include <korvo/btrcall.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace korvo::test::ledger {

inline constexpr std::size_t kLength = 64;
inline constexpr std::size_t kWorkers = 4;
inline constexpr std::size_t kKeyBytes = 18;  // bytes 0..17 hold the three keys

inline uint32_t Load32(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void Store32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t Fnv(const uint8_t *p, std::size_t n) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

inline std::vector<uint8_t> Spec() {
  return BuildSpec(kLength, {{{1, 4, 0, BTYPE_INTEGER}},
                             {{5, 10, BKEY_DUPLICATES | BKEY_MODIFIABLE | BKEY_CASE_INSENSITIVE, BTYPE_LSTRING}},
                             {{15, 4, BKEY_DUPLICATES | BKEY_MODIFIABLE, BTYPE_UNSIGNED}}},
                   4096);
}

struct Rec {
  uint32_t id = 0;
  uint32_t version = 0;
  uint32_t counters[kWorkers] = {};
  uint32_t creator = 0;

  uint32_t Total() const {
    uint32_t t = 0;
    for (uint32_t c : counters) t += c;
    return t;
  }

  // The bytes of the record; the group and filler follow from id and version.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> r(kLength, 0);
    Store32(&r[0], id);
    const std::string group = "Grp" + std::to_string((id * 7 + version) % 13);
    r[4] = static_cast<uint8_t>(group.size());
    std::memcpy(&r[5], group.data(), group.size());
    Store32(&r[14], version);
    for (std::size_t w = 0; w < kWorkers; ++w) Store32(&r[18 + 4 * w], counters[w]);
    Store32(&r[34], Total());
    Store32(&r[38], creator);
    for (std::size_t i = 42; i < 60; ++i) r[i] = static_cast<uint8_t>(id * 31 + version * 17 + i);
    Store32(&r[60], Fnv(r.data(), 60));
    return r;
  }

  // Reads a record back; false when its bytes are not exactly what Bytes()
  // would make of the fields it holds (a torn or damaged record).
  static bool Parse(const uint8_t *p, Rec *out) {
    Rec r;
    r.id = Load32(p);
    r.version = Load32(p + 14);
    for (std::size_t w = 0; w < kWorkers; ++w) r.counters[w] = Load32(p + 18 + 4 * w);
    r.creator = Load32(p + 38);
    if (std::memcmp(r.Bytes().data(), p, kLength) != 0) return false;
    *out = r;
    return true;
  }
};

}  // namespace korvo::test::ledger

#endif  // KORVO_TESTS_RELIABILITY_LEDGER_H
