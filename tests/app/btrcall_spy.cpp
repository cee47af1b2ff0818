/*
 * Records the operation code of each BTRCALL in a shared list, then forwards the call unchanged
 * and returns the real status.
 */
#include "btrcall_spy.h"

#include <korvo/btrcall.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

using BtrcallFn = int16_t (*)(uint16_t, void *, void *, uint32_t *, void *, uint8_t, int8_t);

std::vector<uint16_t> &Calls() {
  static std::vector<uint16_t> calls;
  return calls;
}

BtrcallFn RealBtrcall() {
  static const BtrcallFn real = [] {
    // RTLD_NEXT searches the objects after this one; an ordinary lookup could find the BTRCALL
    // defined below, which would then call itself without end.
    auto fn = reinterpret_cast<BtrcallFn>(dlsym(RTLD_NEXT, "BTRCALL"));
    if (!fn) {
      std::fputs("btrcall_spy: the record manager's BTRCALL is not loaded\n", stderr);
      std::abort();
    }
    return fn;
  }();
  return real;
}

}  // namespace

const std::vector<uint16_t> &Btrcalls() { return Calls(); }
void ClearBtrcalls() { Calls().clear(); }

extern "C" int16_t BTRCALL(uint16_t operation, void *posBlock, void *dataBuffer,
                           uint32_t *dataLength, void *keyBuffer, uint8_t keyLength,
                           int8_t keyNumber) {
  // Recorded before forwarding, so calls that fail are listed too.
  Calls().push_back(operation);
  return RealBtrcall()(operation, posBlock, dataBuffer, dataLength, keyBuffer, keyLength,
                       keyNumber);
}
