// The one caller of BTRCALL. Everything the wrapper sends to the record
// manager goes through here, so the argument conversions live in one place.
#ifndef KORVO_WRAPPER_RAW_CALL_H
#define KORVO_WRAPPER_RAW_CALL_H

#include <cstdint>

// Calls BTRCALL with Op (its low 16 bits, bias included), the position
// block, the data buffer and its length, the key buffer with length 255 and
// Key as a signed byte (its low byte). Returns the 16-bit status
// sign-extended.
int32_t BtrRawCall(int32_t Op, void *PosBlock, void *DataBuf, uint32_t &Len,
                   void *KeyBuf, int32_t Key);

#endif  // KORVO_WRAPPER_RAW_CALL_H
