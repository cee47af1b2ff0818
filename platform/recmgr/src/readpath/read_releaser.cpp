#include "readpath/read_releaser.h"

#include <mutex>
#include <thread>

#include "engine/handles.h"
#include "readpath/idle_reads.h"

namespace korvo::recmgr {
namespace {

// A read idle for kReadIdle ends within a third of that more.
constexpr std::chrono::milliseconds kTick{5};

// Asleep while no storage holds a read, so an idle program costs nothing.
// Every storage it touches is reached through the handles' table under the
// engine's lock, which closes take too: a file closed meanwhile is simply
// no longer there. Detached, and everything it uses is never destroyed, so
// it neither holds up the process's exit nor outlives what it reads.
void Release() {
  for (;;) {
    AwaitHeldRead();
    for (bool held = true; held;) {
      std::this_thread::sleep_for(kTick);
      std::lock_guard<std::mutex> lock(EngineLock());
      const auto now = ReadClock::now();
      held = false;
      ForEachHandle([&](Handle &h) { held = h.file->EndIdleRead(now) || held; });
    }
  }
}

bool &Started() {
  static bool started = false;
  return started;
}

}  // namespace

void ReleaserGone() { Started() = false; }

void StartReadReleaser() {
  bool &started = Started();
  if (started) return;
  try {
    std::thread(Release).detach();
    started = true;
  } catch (...) {
    // No thread to be had now: held reads still end at the next call past
    // kReadMost, and the next open tries again.
  }
}

}  // namespace korvo::recmgr
