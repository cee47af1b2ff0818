#include "raw_call.h"

#include <korvo/btrcall.h>

int32_t BtrRawCall(int32_t Op, void *PosBlock, void *DataBuf, uint32_t &Len,
                   void *KeyBuf, int32_t Key) {
  // The record manager always hears 255: key buffers are sized for the
  // longest key value it may write back.
  constexpr uint8_t kKeyBufferLength = KORVO_MAX_KEY_LENGTH;
  const int16_t status =
      BTRCALL(static_cast<uint16_t>(Op), PosBlock, DataBuf, &Len, KeyBuf,
              kKeyBufferLength, static_cast<int8_t>(Key));
  return status;
}
