// The engine's lock: std::mutex, or (KORVO_RECMGR_BIASED_LOCK) a lock
// favouring one thread. Most programs call the record manager from one
// thread, a few million times a second when they walk a file: an ordinary
// mutex then costs two atomic instructions per call, as much as the whole
// of a Get Next served from memory. The favoured thread
// (the first to take the lock) takes it without one: it marks itself
// inside and checks that no other thread wants the lock. Any other thread
// takes a plain mutex, says it wants the lock, and makes the favoured
// thread's next memory access ordered with a process-wide barrier
// (membarrier) before it waits for it to leave: between the two, a thread
// either sees the other's mark or is seen. The barrier costs the other
// thread some microseconds, which the read releaser's few calls a second
// bear easily; a program whose other threads take the lock often (more
// than kMostOthers a second) turns the favour off for good, and so does a
// system without the barrier. Satisfies Lockable's lock and unlock.
#ifndef KORVO_RECMGR_API_ENGINE_LOCK_H
#define KORVO_RECMGR_API_ENGINE_LOCK_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace korvo::recmgr {

class BiasedMutex {
 public:
  static constexpr int kMostOthers = 2000;

  // One per process (EngineLock()).
  BiasedMutex() = default;
  BiasedMutex(const BiasedMutex &) = delete;
  BiasedMutex &operator=(const BiasedMutex &) = delete;

  void lock();
  void unlock();

  // Around fork (api/fork_guard.h). The forking thread takes the lock
  // the slow way, so that it holds the mutex and no other thread is inside
  // a call: the parent then unlocks as after any call, and the child, whose
  // only thread is the forking one, starts the lock afresh (no favour, no
  // marks), the mutex let go.
  void LockForFork() { LockSlow(Self()); }
  void RestartInChild();

 private:
  static uintptr_t Self();
  void LockSlow(uintptr_t self);
  void Unfavour();  // with the lock held exclusively
  void AwaitFavouredOut() const;

  std::atomic<uintptr_t> favoured_{0};  // the favoured thread's pthread_self(), 0 for none
  std::atomic<bool> inside_{false};     // the favoured thread holds the lock without the mutex
  std::atomic<bool> wanted_{false};     // another thread holds the mutex and wants the favoured one out
  std::mutex m_;
  // Under m_: whether the favour may be given, and the others' rate.
  bool canFavour_ = false;
  bool tried_ = false;
  int others_ = 0;
  std::chrono::steady_clock::time_point othersSince_{};
};

// The same interface on std::mutex alone.
class PlainMutex {
 public:
  PlainMutex() = default;
  PlainMutex(const PlainMutex &) = delete;
  PlainMutex &operator=(const PlainMutex &) = delete;

  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }
  void LockForFork() { m_.lock(); }
  // The child's only thread is the one that took it before the fork.
  void RestartInChild() { m_.unlock(); }

 private:
  std::mutex m_;
};

#if KORVO_RECMGR_BIASED_LOCK
using EngineMutex = BiasedMutex;
#else
using EngineMutex = PlainMutex;
#endif

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_API_ENGINE_LOCK_H
