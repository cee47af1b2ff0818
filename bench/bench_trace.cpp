// The call trace unset costs nothing: Get Next over the whole file through
// BTRCALL as every program has it, against the same walk through a build
// of the record manager without the trace (loaded beside it, on its own
// copy of everything), both by CPU time.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "btr_block.h"
#include "company_data.h"
#include "pairs.h"

namespace korvo::bench {
namespace {

using Btrcall = int16_t (*)(uint16_t, void *, void *, uint32_t *, void *, uint8_t, int8_t);

// A block of `call`'s own record manager on `path`, walked by that call.
class Walker {
 public:
  Walker(Btrcall call, const std::string &path) : call_(call) {
    std::memcpy(b_.key, path.data(), std::min<std::size_t>(path.size(), 254));
    b_.length = 0;
    if (const int16_t st = call_(BOP_OPEN, b_.block, nullptr, &b_.length, b_.key, sizeof b_.key, BOPEN_NORMAL))
      Fail("Open " + path, st);
  }
  ~Walker() {
    b_.length = 0;
    call_(BOP_CLOSE, b_.block, nullptr, &b_.length, nullptr, 0, 0);
  }
  Walker(const Walker &) = delete;
  Walker &operator=(const Walker &) = delete;

  Side Scan(std::size_t n) {
    return [this, n] {
      const int64_t t0 = CpuNs();
      std::size_t count = 0;
      int16_t st = Op(BOP_GET_FIRST);
      for (; st == 0; st = Op(BOP_GET_NEXT)) ++count;
      const int64_t t = CpuNs() - t0;
      benchmark::DoNotOptimize(b_.record);
      CheckScan(st, count, n);
      return t;
    };
  }

 private:
  int16_t Op(uint16_t op) {
    b_.length = kRecLen;
    return call_(op, b_.block, b_.record, &b_.length, b_.key, sizeof b_.key, 0);
  }
  Btrcall call_;
  struct {
    uint8_t block[KORVO_POS_BLOCK_SIZE] = {};
    uint8_t record[kRecLen] = {};
    uint8_t key[255] = {};
    uint32_t length = 0;
  } b_;
};

Btrcall Untraced() {
  // Its own symbols first: its BTRCALL calls its own engine, never ours.
  static void *const lib = dlopen(KORVO_RECMGR_UNTRACED_LIB, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (lib == nullptr) Fail(std::string("loading the untraced build: ") + dlerror(), 0);
  return reinterpret_cast<Btrcall>(dlsym(lib, "BTRCALL"));
}

void TraceUnsetGetNext(benchmark::State &state) {
  if (const char *t = std::getenv("KORVO_RECMGR_TRACE"); t != nullptr && *t != '\0') {
    state.SkipWithError("KORVO_RECMGR_TRACE is set: this measures the trace unset");
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  Walker ours(&BTRCALL, CompanyFile(n));
  Walker base(Untraced(), CompanyFile(n));
  RunWarmPair(state, static_cast<double>(n), ours.Scan(n), base.Scan(n));
}

}  // namespace

void RegisterTrace(const std::vector<int64_t> &sizes) {
  for (int64_t n : sizes) Register("TraceUnsetGetNext", n, TraceUnsetGetNext);
}

}  // namespace korvo::bench
