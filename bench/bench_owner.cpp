// Encrypted files (owner mode 2) against the same file unencrypted: the
// walk along key 0 and Get Equal on random codes. With the connection's
// usual page cache a walk decrypts each page once and then reads from the
// cache; with a cache of 2 MiB every page of a large file is read, and
// decrypted, again on each walk: the cost of the cipher itself (some 3 us
// a 4 KiB page here), which the target does not cover: the usual cache is
// sized to hold the whole file.
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <cstring>

#include "btr_block.h"
#include "company_data.h"
#include "pairs.h"

namespace korvo::bench {
namespace {

const std::string kOwner = "bench";

int16_t OwnerCall(BtrBlock &b, uint16_t op) {
  std::string inKey = kOwner, inData = kOwner;
  uint32_t len = static_cast<uint32_t>(inData.size());
  return BTRCALL(op, b.block, inData.data(), &len, inKey.data(), static_cast<uint8_t>(inKey.size()),
                 BOWNER_ENCRYPTED);
}

// The company file of n records rewritten by Set Owner: encrypted, or
// encrypted and cleared again, so that both sides have their pages laid
// out alike (the rewrite fills the pages a load in random order leaves
// three quarters full). Built once into the cache.
const std::string &Rewritten(std::size_t n, bool encrypted) {
  static std::map<std::pair<std::size_t, bool>, std::string> made;
  if (auto it = made.find({n, encrypted}); it != made.end()) return it->second;
  const std::string path =
      CacheDir() + "/company-" + (encrypted ? "encrypted-" : "rewritten-") + std::to_string(n) + ".btr";
  if (!std::filesystem::exists(path)) {
    const std::string scratch = ScratchCopy(n, "encrypting");
    BtrBlock b(scratch);
    if (const int16_t st = OwnerCall(b, BOP_SET_OWNER)) Fail("Set Owner", st);
    if (!encrypted) {
      if (const int16_t st = OwnerCall(b, BOP_CLEAR_OWNER)) Fail("Clear Owner", st);
    }
    b.Close();
    std::filesystem::rename(scratch, path);
    for (const char *side : {"-wal", "-shm", "-lock"}) std::filesystem::remove(scratch + side);
  }
  return made[{n, encrypted}] = path;
}

struct NamedBlock : BtrBlock {
  explicit NamedBlock(const std::string &path) {
    std::memset(key, 0, sizeof key);
    std::memcpy(key, path.data(), path.size() < 254 ? path.size() : 254);
    std::string name = kOwner;
    length = static_cast<uint32_t>(name.size());
    if (const int16_t st = BTRCALL(BOP_OPEN, block, name.data(), &length, key, sizeof key, BOPEN_NORMAL))
      Fail("Open " + path, st);
    open = true;
  }
};

// Both blocks opened with the cache size `cacheMb` (0: the usual one).
struct Pair {
  Pair(std::size_t n, int cacheMb) {
    if (cacheMb > 0) setenv("KORVO_RECMGR_CACHE_MB", std::to_string(cacheMb).c_str(), 1);
    encrypted = std::make_unique<NamedBlock>(Rewritten(n, true));
    plain = std::make_unique<BtrBlock>(Rewritten(n, false));
    unsetenv("KORVO_RECMGR_CACHE_MB");
  }
  std::unique_ptr<NamedBlock> encrypted;
  std::unique_ptr<BtrBlock> plain;
};

void Walk(benchmark::State &state, int cacheMb) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Pair p(n, cacheMb);
  RunWarmPair(state, static_cast<double>(n), BtrScan(*p.encrypted, BOP_GET_FIRST, BOP_GET_NEXT, n),
          BtrScan(*p.plain, BOP_GET_FIRST, BOP_GET_NEXT, n));
}

void EncryptedGetNext(benchmark::State &state) { Walk(state, 0); }
void EncryptedGetNextSmallCache(benchmark::State &state) { Walk(state, 2); }

void EncryptedGetEqual(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Pair p(n, 0);
  constexpr std::size_t kBatch = 256;
  std::mt19937_64 rng(7);
  std::vector<uint64_t> picks(4096);
  for (auto &i : picks) i = rng() % n;
  std::size_t nextOurs = 0, nextBase = 0;
  auto lookups = [&](BtrBlock &b, std::size_t &next) {
    return [&b, &next, &picks] {
      const int64_t t0 = CpuNs();
      for (std::size_t i = 0; i < kBatch; ++i) {
        MakeCode(picks[next++ % picks.size()], b.key);
        if (const int16_t st = b.Op(BOP_GET_EQUAL)) Fail("Get Equal", st);
      }
      benchmark::DoNotOptimize(b.record);
      return CpuNs() - t0;
    };
  };
  RunWarmPair(state, kBatch, lookups(*p.encrypted, nextOurs), lookups(*p.plain, nextBase));
}

}  // namespace

void RegisterOwner(const std::vector<int64_t> &sizes) {
  for (int64_t n : sizes) {
    Register("EncryptedGetNext", n, EncryptedGetNext);
    Register("EncryptedGetNextSmallCache", n, EncryptedGetNextSmallCache);
    Register("EncryptedGetEqual", n, EncryptedGetEqual);
  }
}

}  // namespace korvo::bench
