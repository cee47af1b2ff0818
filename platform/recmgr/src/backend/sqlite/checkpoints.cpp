#include "backend/sqlite/checkpoints.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "backend/sqlite/sqlite_storage.h"

namespace korvo::recmgr::checkpoints {
namespace {

// Never destroyed: the thread is detached and may be at work at exit. A
// child of fork gets a new one (the parent's lock may be held at the fork).
struct Checkpointer {
  std::mutex mu;
  std::condition_variable wake, idle;
  std::deque<std::string> asked;  // paths, each at most once
  std::string running;             // the path being checkpointed, "" for none
  bool started = false;
};

Checkpointer *&The() {
  static Checkpointer *c = new Checkpointer;
  return c;
}

// On a connection of its own, opened for the one checkpoint: between them
// the checkpointer holds nothing of any file. Closed last of all the
// process's and others', it settles the file as the engine's own close does.
void CheckpointFile(const std::string &path) {
  sqlite3 *db = nullptr;
  // It has no WAL to copy until it has read something.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
      sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_OK) {
    KeepSideFiles(db);
    sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
}

void Run(Checkpointer *c) {
  std::unique_lock<std::mutex> lock(c->mu);
  for (;;) {
    c->wake.wait(lock, [&] { return !c->asked.empty(); });
    c->running = std::move(c->asked.front());
    c->asked.pop_front();
    const std::string path = c->running;
    lock.unlock();
    CheckpointFile(path);
    lock.lock();
    c->running.clear();
    c->idle.notify_all();
  }
}

void Ask(const std::string &path) {
  Checkpointer *c = The();
  std::lock_guard<std::mutex> lock(c->mu);
  for (const std::string &p : c->asked)
    if (p == path) return;
  if (!c->started) {
    try {
      std::thread(Run, c).detach();
      c->started = true;
    } catch (...) {
      return;  // no thread to be had: the WAL grows to kMostPages, and the committer checkpoints
    }
  }
  c->asked.push_back(path);
  c->wake.notify_one();
}

int OnCommit(void *arg, sqlite3 *db, const char *name, int pages) {
  if (pages >= kMostPages) {
    // As SQLite's own rule does; what it cannot copy now waits for the next.
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (pages >= AskPages()) {
    Ask(*static_cast<const std::string *>(arg));
  }
  return SQLITE_OK;
}

}  // namespace

int AskPages() {
  const char *env = std::getenv("KORVO_RECMGR_CHECKPOINT_PAGES");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 && n < kMostPages ? n : 1000;
}

void Watch(sqlite3 *db, const std::string *path) { sqlite3_wal_hook(db, OnCommit, const_cast<std::string *>(path)); }

void Settle() {
  Checkpointer *c = The();
  std::unique_lock<std::mutex> lock(c->mu);
  c->asked.clear();
  c->idle.wait(lock, [&] { return c->running.empty(); });
}

void Release(const std::string &path) {
  Checkpointer *c = The();
  std::unique_lock<std::mutex> lock(c->mu);
  for (auto it = c->asked.begin(); it != c->asked.end(); ++it)
    if (*it == path) {
      c->asked.erase(it);
      break;
    }
  c->idle.wait(lock, [&] { return c->running != path; });
}

void AfterFork() { The() = new Checkpointer; }

}  // namespace korvo::recmgr::checkpoints
