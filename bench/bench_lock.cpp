// What the engine's lock favouring one thread is worth to reads: the warm
// walk along key 0 and Get Equal batches through two builds of the record
// manager that differ only in their lock, loaded side by side (ours favours
// the calling thread, the base is std::mutex), by CPU time. Alone; with
// another thread of the process making a call a millisecond (fewer than the
// favour bears); and with another thread calling without a pause, which
// ends the favour for good, in copies of both builds of its own.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "loaded_recmgr.h"

namespace korvo::bench {
namespace {

struct Builds {
  Btrcall biased, plain;
};

Builds Shared() { return {LoadRecmgr(KORVO_RECMGR_BIASED_LIB), LoadRecmgr(KORVO_RECMGR_PLAIN_LIB)}; }

// A loaded copy is told apart by its path.
Btrcall LoadCopy(const std::string &from, const std::string &tag) {
  const auto to = std::filesystem::temp_directory_path() /
                  ("korvo-bench-lock-" + std::to_string(getpid()) + "-" + tag + ".so");
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  const Btrcall call = LoadRecmgr(to.string());
  std::filesystem::remove(to);
  return call;
}

Builds OwnCopies() {
  static const Builds b{LoadCopy(KORVO_RECMGR_BIASED_LIB, "biased"), LoadCopy(KORVO_RECMGR_PLAIN_LIB, "plain")};
  return b;
}

// Another thread calling Get Equal on a block of its own in the build whose
// side runs, once a `pause` (zero: without one), idle between sides.
class OtherCaller {
 public:
  OtherCaller(Builds builds, const std::string &path, std::chrono::microseconds pause)
      : thread_([this, builds, path, pause] {
          LoadedBlock biased(builds.biased, path), plain(builds.plain, path);
          const std::vector<uint64_t> picks = RandomRecords(1000);
          for (std::size_t next = 0; !stop_; ++next) {
            LoadedBlock *b = active_ == kBiased ? &biased : active_ == kPlain ? &plain : nullptr;
            if (b == nullptr) {
              std::this_thread::sleep_for(std::chrono::microseconds(100));
              continue;
            }
            b->GetEqualOf(picks[next % picks.size()]);
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
          }
        }) {}
  ~OtherCaller() {
    stop_ = true;
    thread_.join();
  }
  OtherCaller(const OtherCaller &) = delete;
  OtherCaller &operator=(const OtherCaller &) = delete;

  Side Biased(Side s) { return During(kBiased, std::move(s)); }
  Side Plain(Side s) { return During(kPlain, std::move(s)); }

 private:
  static constexpr int kNone = 0, kBiased = 1, kPlain = 2;
  Side During(int build, Side s) {
    return [this, build, s = std::move(s)] {
      active_ = build;
      const int64_t t = s();
      active_ = kNone;
      return t;
    };
  }
  std::atomic<int> active_{kNone};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::size_t Records(const benchmark::State &state) { return static_cast<std::size_t>(state.range(0)); }

// Sides of one kind of work over blocks of both builds.
struct Work {
  enum Kind { kWalk, kGetEqual };
  Work(Builds b, std::size_t n) : biased(b.biased, CompanyFile(n)), plain(b.plain, CompanyFile(n)), picks(RandomRecords(n)) {}
  LoadedBlock biased, plain;
  std::vector<uint64_t> picks;
  Side Of(LoadedBlock &b, Kind kind, std::size_t n) { return kind == kWalk ? b.Scan(n) : b.GetEqualBatch(picks); }
  static double Ops(Kind kind, std::size_t n) { return kind == kWalk ? static_cast<double>(n) : kPointBatch; }
};

template <Work::Kind kind>
void Alone(benchmark::State &state) {
  const std::size_t n = Records(state);
  Work w(Shared(), n);
  RunWarmPair(state, Work::Ops(kind, n), w.Of(w.biased, kind, n), w.Of(w.plain, kind, n));
}

template <Work::Kind kind, int pauseUs>
void BesideOther(benchmark::State &state) {
  const std::size_t n = Records(state);
  const Builds builds = pauseUs > 0 ? Shared() : OwnCopies();
  Work w(builds, n);
  OtherCaller other(builds, CompanyFile(n), std::chrono::microseconds(pauseUs));
  RunWarmPair(state, Work::Ops(kind, n), other.Biased(w.Of(w.biased, kind, n)), other.Plain(w.Of(w.plain, kind, n)));
}

}  // namespace

void RegisterLock(const std::vector<int64_t> &sizes) {
  for (int64_t n : sizes) {
    Register("LockGetNext", n, Alone<Work::kWalk>);
    Register("LockGetEqual", n, Alone<Work::kGetEqual>);
    Register("LockGetNextSteadyOther", n, BesideOther<Work::kWalk, 1000>);
    Register("LockGetEqualSteadyOther", n, BesideOther<Work::kGetEqual, 1000>);
    Register("LockGetNextBusyOther", n, BesideOther<Work::kWalk, 0>);
    Register("LockGetEqualBusyOther", n, BesideOther<Work::kGetEqual, 0>);
  }
}

}  // namespace korvo::bench
