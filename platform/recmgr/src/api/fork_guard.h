// A child of fork calls BTRCALL like any process: the forking thread takes
// the engine's lock across the fork, so no call is halfway in either
// process, and the child starts with every block closed, as after Reset,
// and no transaction. What the parent had open (connections, descriptors,
// their locks and the server sessions) stays as it was in the child, never
// used and never closed: the two processes share those descriptions, and
// ending anything through them would end it for the parent.
#ifndef KORVO_RECMGR_API_FORK_GUARD_H
#define KORVO_RECMGR_API_FORK_GUARD_H

namespace korvo::recmgr {

// Once, as the engine's lock is made.
void GuardForks();

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_API_FORK_GUARD_H
