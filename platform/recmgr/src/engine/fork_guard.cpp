/*
 * Holds the engine's lock across a fork, so that the child does not inherit the engine's tables
 * halfway through a change.
 */
#include "engine/fork_guard.h"

#include <pthread.h>

#include "engine/clients.h"
#include "engine/handles.h"
#include "engine/read_releaser.h"
#include "engine/transaction.h"
#include "storage/idle_reads.h"
#include "storage/location.h"

namespace korvo::recmgr {
namespace {

void BeforeFork() { EngineLock().LockForFork(); }

void InParent() { EngineLock().unlock(); }

void InChild() {
  LeaveInheritedTransactions();
  LeaveInheritedClients();
  LeaveInheritedHandles();
  LeaveInheritedStorage();
  ReleaserGone();
  HeldReadsAfterFork();
  // Last, since the steps above change state this lock guards.
  EngineLock().RestartInChild();
}

}  // namespace

// Registrations add up: a second call would run each handler twice per fork.
void GuardForks() { pthread_atfork(BeforeFork, InParent, InChild); }

}  // namespace korvo::recmgr
