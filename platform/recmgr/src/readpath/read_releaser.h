// The process's releaser of held reads: one thread, started with the first
// open, that ends every read a storage keeps open between calls once it is
// idle (readpath/idle_reads.h), also while the program makes no calls at all.
#ifndef KORVO_RECMGR_READPATH_READ_RELEASER_H
#define KORVO_RECMGR_READPATH_READ_RELEASER_H

namespace korvo::recmgr {

// Under the engine's lock; the first call starts the thread.
void StartReadReleaser();

// In a child of fork, which has no thread but the forking one: the next
// open starts the child's own.
void ReleaserGone();

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_READPATH_READ_RELEASER_H
