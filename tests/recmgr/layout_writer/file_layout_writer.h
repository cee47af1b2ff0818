// The one writer (and reader) of file specifications for the tests and the
// fuzz targets. It knows the layout only through <korvo/btrcall.h>, so a
// caller that builds its file specification here relies on nothing the header
// does not promise.
#ifndef KORVO_TESTS_FILE_LAYOUT_WRITER_H
#define KORVO_TESTS_FILE_LAYOUT_WRITER_H

#include <korvo/btrcall.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvo::test {

struct SegmentSpec {
  uint16_t position;  // 1-based
  uint16_t length;
  uint16_t flags;     // BKEY_*; BKEY_EXTENDED_TYPE is added when type is set
  int type = -1;      // BTYPE_* or -1 for none
  int number = -1;    // the key's own number (BKEY_MANUAL_NUMBER is added), or -1 for none
  uint8_t nullValue = 0;  // BSEG_NULL_VALUE
};

inline void SpecStore16(std::vector<uint8_t> &spec, std::size_t at, uint16_t value) {
  spec[at] = static_cast<uint8_t>(value);
  spec[at + 1] = static_cast<uint8_t>(value >> 8);
}

inline uint16_t SpecLoad16(const uint8_t *spec, std::size_t at) {
  return static_cast<uint16_t>(spec[at] | spec[at + 1] << 8);
}

inline uint32_t SpecLoad32(const uint8_t *spec, std::size_t at) {
  return uint32_t{spec[at]} | uint32_t{spec[at + 1]} << 8 | uint32_t{spec[at + 2]} << 16 |
         uint32_t{spec[at + 3]} << 24;
}

// Where segment `index` (counted over all keys) starts.
inline constexpr std::size_t SegmentAt(std::size_t index) { return BSPEC_FILE_SIZE + BSPEC_SEGMENT_SIZE * index; }

// The bytes of a file specification. Each key is a list of segments;
// BKEY_SEGMENTED is set on all but a key's last segment, so a table of keys
// cannot get the chaining wrong by accident.
inline std::vector<uint8_t> BuildSpec(uint16_t recordLength, const std::vector<std::vector<SegmentSpec>> &keys,
                                      uint16_t pageSize = 512, uint16_t fileFlags = 0) {
  std::size_t segments = 0;
  for (const auto &k : keys) segments += k.size();
  std::vector<uint8_t> v(SegmentAt(segments), 0);
  SpecStore16(v, BSPEC_RECORD_LENGTH, recordLength);
  SpecStore16(v, BSPEC_PAGE_SIZE, pageSize);
  SpecStore16(v, BSPEC_KEY_COUNT, static_cast<uint16_t>(keys.size()));
  SpecStore16(v, BSPEC_FILE_FLAGS, fileFlags);
  std::size_t at = BSPEC_FILE_SIZE;
  for (const auto &k : keys) {
    for (std::size_t i = 0; i < k.size(); ++i, at += BSPEC_SEGMENT_SIZE) {
      uint16_t flags = k[i].flags;
      if (i + 1 < k.size()) flags |= BKEY_SEGMENTED;
      if (k[i].type >= 0) {
        flags |= BKEY_EXTENDED_TYPE;
        v[at + BSEG_EXTENDED_TYPE] = static_cast<uint8_t>(k[i].type);
      }
      if (k[i].number >= 0) {
        flags |= BKEY_MANUAL_NUMBER;
        v[at + BSEG_MANUAL_KEY] = static_cast<uint8_t>(k[i].number);
      }
      v[at + BSEG_NULL_VALUE] = k[i].nullValue;
      SpecStore16(v, at + BSEG_POSITION, k[i].position);
      SpecStore16(v, at + BSEG_LENGTH, k[i].length);
      SpecStore16(v, at + BSEG_FLAGS, flags);
    }
  }
  return v;
}

// An alternate collating sequence (BCOLLATION_*): `name` (up to 8 bytes,
// zero-padded) and each byte value's weight.
using Weights = std::array<uint8_t, 256>;
inline std::vector<uint8_t> Collation(const std::string &name, const Weights &weights) {
  std::vector<uint8_t> c(BCOLLATION_SIZE, 0);
  c[0] = BCOLLATION_SIGNATURE;
  for (std::size_t i = 0; i < name.size() && i < BCOLLATION_WEIGHTS - BCOLLATION_NAME; ++i)
    c[BCOLLATION_NAME + i] = static_cast<uint8_t>(name[i]);
  for (std::size_t i = 0; i < weights.size(); ++i) c[BCOLLATION_WEIGHTS + i] = weights[i];
  return c;
}

// What Stat reports, read back by name.
inline uint16_t SpecRecordLength(const uint8_t *spec) { return SpecLoad16(spec, BSPEC_RECORD_LENGTH); }
inline uint32_t SpecRecordCount(const uint8_t *spec) { return SpecLoad32(spec, BSPEC_RECORD_COUNT); }
inline uint32_t SpecDistinct(const uint8_t *spec, std::size_t segment) {
  return SpecLoad32(spec, SegmentAt(segment) + BSEG_DISTINCT);
}

}  // namespace korvo::test

#endif  // KORVO_TESTS_FILE_LAYOUT_WRITER_H
