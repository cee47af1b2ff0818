// Stands in for the record manager where a test only needs to know whether
// the wrapper called it.
#include <korvo/btrcall.h>

#include "counting_btrcall.h"

namespace {
int g_calls = 0;
}  // namespace

int BtrcallCount() { return g_calls; }
void ResetBtrcallCount() { g_calls = 0; }

extern "C" int16_t BTRCALL(uint16_t, void *, void *, uint32_t *, void *, uint8_t,
                           int8_t) {
  ++g_calls;
  return 0;
}
