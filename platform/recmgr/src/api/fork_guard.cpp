/*
 * Registers handlers that hold the engine's lock across fork, so that the child can drop its
 * inherited engine state before its first call.
 */
#include "api/fork_guard.h"

#include <pthread.h>

#include "engine/clients.h"
#include "engine/handles.h"
#include "readpath/read_releaser.h"
#include "engine/transaction.h"
#include "readpath/idle_reads.h"
#include "backend/location.h"

namespace korvo::recmgr {
namespace {

void BeforeFork() { EngineLock().lock(); }

void InParent() { EngineLock().unlock(); }

void InChild() {
  LeaveInheritedTransactions();
  LeaveInheritedClients();
  LeaveInheritedHandles();
  LeaveInheritedStorage();
  ReleaserGone();
  HeldReadsAfterFork();
  EngineLock().unlock();  // taken before the fork by the child's one thread
}

}  // namespace

// A second registration would take the lock twice in one fork.
void GuardForks() { pthread_atfork(BeforeFork, InParent, InChild); }

}  // namespace korvo::recmgr
