// Writers of one file on disk take turns. SQLite's own wait for the write
// lock is a sleep and a try, the sleeps growing to 100 ms: the writer back
// from a long sleep mostly finds the lock taken again by one that asked
// just now (often the process that just committed), and under load some
// wait out the busy time and get 85 while others commit over and over. So
// each writer of the record manager first draws a ticket in the file's
// lock file and asks SQLite for the write lock only once the writer before
// it has begun: the lock passes from writer to writer in the order they
// came, and each waits about as long as the writes ahead of it take.
//
// In the lock file: byte kTicketByte, held for a moment while a ticket is
// drawn; the count of tickets drawn (8 bytes at kCounterAt, beside the note
// of exclusive holds at 0); and one byte per place in the queue, which the
// writer holds (F_OFD_SETLK) from drawing its ticket until its BEGIN
// IMMEDIATE returns. The next one waits for that byte to be free. A writer
// that dies frees its byte with its process, so the next goes on; a lock
// file this process cannot write, or one short of room, keeps no turns
// (writers then go as they come), and so does a file without one (a new
// file being filled before it takes its name). Writers that draw no ticket (other
// programs, a commit's recovery) wait in the busy handler as before.
#ifndef KORVO_RECMGR_BACKEND_SQLITE_WRITE_TURNS_H
#define KORVO_RECMGR_BACKEND_SQLITE_WRITE_TURNS_H

#include <sqlite3.h>

#include <chrono>
#include <string>

namespace korvo::recmgr {

class WriteTurns {
 public:
  using Clock = std::chrono::steady_clock;

  WriteTurns() = default;
  ~WriteTurns();
  WriteTurns(const WriteTurns &) = delete;
  WriteTurns &operator=(const WriteTurns &) = delete;

  // Waits, until `deadline` at most, for every writer that drew its ticket
  // before this one to have begun (or died). True then, and when no turns
  // can be kept for the file at `path`; false when the deadline came
  // first. The ticket is held until Done.
  bool Await(const std::string &path, Clock::time_point deadline);
  void Done();
  // In a child of fork: the descriptor goes, and no turn is kept again.
  void LeaveInherited();

 private:
  bool Draw(Clock::time_point deadline, uint64_t *ticket);
  int fd_ = -1;
  bool opened_ = false;
  bool holding_ = false;
  uint64_t ticket_ = 0;
};

// The busy handler of a storage's connection: short sleeps, so that the
// writer at the head of the queue takes the lock soon after it is free,
// until the busy time is up, or `until` when that is set.
struct BusyWait {
  int ms = 0;
  WriteTurns::Clock::time_point until{};  // the epoch: the busy time from the first wait
  WriteTurns::Clock::time_point since{};
  void On(sqlite3 *db) { sqlite3_busy_handler(db, &BusyWait::Handler, this); }
  static int Handler(void *self, int count);
};

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_SQLITE_WRITE_TURNS_H
