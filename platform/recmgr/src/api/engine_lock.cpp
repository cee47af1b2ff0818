#include "api/engine_lock.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace korvo::recmgr {
namespace {

bool Membarrier(int cmd) { return syscall(SYS_membarrier, cmd, 0, 0) == 0; }

}  // namespace

uintptr_t BiasedMutex::Self() { return static_cast<uintptr_t>(pthread_self()); }

void BiasedMutex::RestartInChild() {
  // The threads whose favour, marks or wants these were do not exist here,
  // and the child's memory is its own: it registers for the barrier anew.
  favoured_.store(0, std::memory_order_relaxed);
  inside_.store(false, std::memory_order_relaxed);
  wanted_.store(false, std::memory_order_relaxed);
  tried_ = canFavour_ = false;
  others_ = 0;
  othersSince_ = {};
  m_.unlock();  // held by the forking thread since LockForFork
}

void BiasedMutex::lock() {
  const uintptr_t self = Self();
  if (favoured_.load(std::memory_order_relaxed) == self) {
    inside_.store(true, std::memory_order_relaxed);
    // Only the compiler is held back here: the other side's membarrier
    // orders this store before the load below in the processor.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // The favour checked again after `wanted_`: a thread that turned it off
    // did so before clearing `wanted_`, which this load then sees.
    if (!wanted_.load(std::memory_order_acquire) && favoured_.load(std::memory_order_relaxed) == self) return;
    inside_.store(false, std::memory_order_release);
  }
  LockSlow(self);
}

void BiasedMutex::LockSlow(uintptr_t self) {
  m_.lock();
  const uintptr_t favoured = favoured_.load(std::memory_order_relaxed);
  if (favoured == self) return;  // it met another thread's want and waited for the mutex
  if (favoured == 0) {
    if (!tried_) {
      tried_ = true;
      canFavour_ = Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED);
    }
    if (canFavour_) favoured_.store(self, std::memory_order_relaxed);
    return;
  }
  wanted_.store(true, std::memory_order_relaxed);
  if (!Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED)) {
    // Registered, it does not fail. Should it, the favour ends here, and
    // the favoured thread's few instructions between its mark and its check
    // are long done (and their stores seen) after a pause.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    Unfavour();
    AwaitFavouredOut();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  AwaitFavouredOut();
  const auto now = std::chrono::steady_clock::now();
  if (now - othersSince_ >= std::chrono::seconds(1)) {
    othersSince_ = now;
    others_ = 0;
  }
  if (++others_ > kMostOthers) Unfavour();
}

void BiasedMutex::AwaitFavouredOut() const {
  // It holds the lock for one call: mostly microseconds, a synced commit
  // at worst.
  for (int spins = 0; inside_.load(std::memory_order_acquire); ++spins) {
    if (spins < 64) continue;
    if (spins < 256) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
}

void BiasedMutex::Unfavour() {
  favoured_.store(0, std::memory_order_relaxed);
  canFavour_ = false;  // for good
}

void BiasedMutex::unlock() {
  // Only the favoured thread marks itself inside, and only on the way
  // without the mutex; while it is inside nobody changes the favour.
  if (inside_.load(std::memory_order_relaxed) && favoured_.load(std::memory_order_relaxed) == Self()) {
    inside_.store(false, std::memory_order_release);
    return;
  }
  wanted_.store(false, std::memory_order_release);
  m_.unlock();
}

}  // namespace korvo::recmgr
