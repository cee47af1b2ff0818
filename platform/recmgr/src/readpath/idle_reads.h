// Reads a storage keeps open between calls, so that the next one is served
// from the same snapshot without beginning another (docs/design.md, "The
// held read"). A held read must never keep another process's checkpoint
// from emptying the log: it ends once idle for kReadIdle, and once held for
// kReadMost even when busy. The process's releaser (readpath/read_releaser.h)
// ends idle ones while the program makes no calls at all.
#ifndef KORVO_RECMGR_READPATH_IDLE_READS_H
#define KORVO_RECMGR_READPATH_IDLE_READS_H

#include <chrono>

namespace korvo::recmgr {

using ReadClock = std::chrono::steady_clock;

// A checkpointer that meets a held read waits in SQLite's busy steps of a
// few milliseconds: it finds the log free within its first few.
constexpr std::chrono::milliseconds kReadIdle{15};
constexpr std::chrono::milliseconds kReadMost{100};

// A storage that begins holding a read says so: the releaser, asleep while
// no read is held, wakes. Cheap when it is awake already.
void ReadHeldBegun();

// The releaser's wait for the next ReadHeldBegun (one since the last wait
// returns at once).
void AwaitHeldRead();

// In a child of fork, before anything else: a signal of its own.
void HeldReadsAfterFork();

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_READPATH_IDLE_READS_H
