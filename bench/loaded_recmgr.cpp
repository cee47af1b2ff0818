/*
 * Times reads through a second build of the record manager, reached by function pointer:
 * LoadRecmgr finds it and a LoadedBlock opens one file with it. Scan and GetEqualBatch return
 * closures that work in the block's own buffers, so the block must outlive them.
 */
#include "loaded_recmgr.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace korvo::bench {

Btrcall LoadRecmgr(const std::string &path) {
  // Its own symbols first: its BTRCALL calls its own engine, never ours.
  // Loading a path again hands back the same copy.
  void *const lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (lib == nullptr) Fail("loading " + path + ": " + dlerror(), 0);
  return reinterpret_cast<Btrcall>(dlsym(lib, "BTRCALL"));
}

LoadedBlock::LoadedBlock(Btrcall call, const std::string &path) : call_(call) {
  // At most 254 of the 255 zeroed bytes are filled, so a zero ends the name.
  std::memcpy(key_, path.data(), std::min<std::size_t>(path.size(), 254));
  if (const int16_t st = call_(BOP_OPEN, block_, nullptr, &length_, key_, sizeof key_, BOPEN_NORMAL))
    Fail("Open " + path, st);
}

LoadedBlock::~LoadedBlock() {
  length_ = 0;
  call_(BOP_CLOSE, block_, nullptr, &length_, nullptr, 0, 0);
}

int16_t LoadedBlock::Op(uint16_t op) {
  // In and out: a call may change it, so the full size is offered anew.
  length_ = kRecLen;
  return call_(op, block_, record_, &length_, key_, sizeof key_, 0);
}

void LoadedBlock::GetEqualOf(uint64_t i) {
  MakeCode(i, key_);
  if (const int16_t st = Op(BOP_GET_EQUAL)) Fail("Get Equal", st);
}

Side LoadedBlock::Scan(std::size_t n) {
  return [this, n] {
    const int64_t t0 = CpuNs();
    std::size_t count = 0;
    int16_t st = Op(BOP_GET_FIRST);
    for (; st == 0; st = Op(BOP_GET_NEXT)) ++count;
    const int64_t t = CpuNs() - t0;
    benchmark::DoNotOptimize(record_);
    CheckScan(st, count, n);
    return t;
  };
}

Side LoadedBlock::GetEqualBatch(const std::vector<uint64_t> &picks) {
  // `next` carries over between units: with 4096 picks and 256 a unit, the 17th starts over.
  // `picks` is held by reference and must not be empty.
  return [this, &picks, next = std::size_t{0}]() mutable {
    const int64_t t0 = CpuNs();
    for (std::size_t i = 0; i < kPointBatch; ++i) GetEqualOf(picks[next++ % picks.size()]);
    benchmark::DoNotOptimize(record_);
    return CpuNs() - t0;
  };
}

}  // namespace korvo::bench
