// Little-endian loads and stores on byte buffers.
#ifndef KORVO_RECMGR_LAYOUT_BYTES_H
#define KORVO_RECMGR_LAYOUT_BYTES_H

#include <cstdint>

namespace korvo::recmgr {

// Values are built and split by shifts, so host byte order and alignment don't matter; callers
// guarantee the two or four bytes.
inline uint16_t LoadLE16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadLE32(const uint8_t *p) {
  // Widened before shifting: as int, a p[3] of 0x80 or more would overflow.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void StoreLE16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLE32(uint8_t *p, uint32_t v) {
  // 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_LAYOUT_BYTES_H
