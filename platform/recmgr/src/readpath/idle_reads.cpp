#include "readpath/idle_reads.h"

#include <condition_variable>
#include <mutex>

namespace korvo::recmgr {
namespace {

struct Signal {
  std::mutex m;
  std::condition_variable cv;
  bool begun = false;
};

Signal *&TheSignal() {
  static Signal *s = new Signal;  // never destroyed: the releaser may wait on it while the process exits
  return s;
}
Signal &HeldReads() { return *TheSignal(); }

}  // namespace

void HeldReadsAfterFork() {
  // The parent's releaser may have held the mutex, and is counted as a
  // waiter of the condition: neither can be used here.
  TheSignal() = new Signal;
}

void ReadHeldBegun() {
  Signal &s = HeldReads();
  {
    std::lock_guard<std::mutex> lock(s.m);
    if (s.begun) return;
    s.begun = true;
  }
  s.cv.notify_one();
}

void AwaitHeldRead() {
  Signal &s = HeldReads();
  std::unique_lock<std::mutex> lock(s.m);
  s.cv.wait(lock, [&] { return s.begun; });
  s.begun = false;
}

}  // namespace korvo::recmgr
