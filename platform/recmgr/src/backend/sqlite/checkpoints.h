// Checkpoints off the committing call. SQLite's own rule copies the WAL into
// the file (a checkpoint: a read and a write of every page the WAL holds,
// and a sync of the file) inside the commit that takes the WAL past 1,000
// pages: that call then waits for twice the writes, and a batch that dirties
// a thousand pages pays it on most calls. Here such a commit only asks the
// process's checkpointer, a thread with a connection of its own, which runs
// a passive checkpoint beside the writers (it never waits for them, nor they
// for it). The WAL's growth stays bounded: a commit that finds more than
// kMostPages in it checkpoints itself first, as SQLite would.
//
// A commit is durable once its WAL frames are synced, before any of this:
// a process killed during a checkpoint leaves a WAL that the next opener
// reads as it would after a kill inside SQLite's own.
#ifndef KORVO_RECMGR_BACKEND_SQLITE_CHECKPOINTS_H
#define KORVO_RECMGR_BACKEND_SQLITE_CHECKPOINTS_H

#include <sqlite3.h>

#include <string>

namespace korvo::recmgr::checkpoints {

// The WAL's pages at which a checkpoint is asked for (KORVO_RECMGR_CHECKPOINT_PAGES,
// for tests that want many on a small file) and beyond which the committer
// makes its own.
int AskPages();
inline constexpr int kMostPages = 10000;  // 40 MiB of 4 KiB pages

// Hands the checkpoints of a writable connection to a plain (unencrypted)
// file at `path` to the checkpointer. `path` must outlive the connection.
void Watch(sqlite3 *db, const std::string *path);

// Returns once no checkpoint of the checkpointer's runs and none waits: a
// TRUNCATE checkpoint of the process's own must not meet one (it would find
// the file busy and give up).
void Settle();

// Returns once the checkpointer neither holds nor will open `path`: before
// the engine's connection to it closes, so that a close that is the file's
// last one copies the whole WAL into the file and cuts it to nothing (the
// file can then be copied or renamed alone), as it would be without the
// checkpointer.
void Release(const std::string &path);

// In a child of fork, which has no thread but the forking one: what the
// parent's checkpointer was doing is not the child's.
void AfterFork();

}  // namespace korvo::recmgr::checkpoints

#endif  // KORVO_RECMGR_BACKEND_SQLITE_CHECKPOINTS_H
