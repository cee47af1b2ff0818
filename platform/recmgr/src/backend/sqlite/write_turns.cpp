#include "backend/sqlite/write_turns.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "backend/sqlite/sqlite_storage.h"

namespace korvo::recmgr {
namespace {

using std::chrono::microseconds;

// Far past the record locks' bytes (64 + a position below 2^32).
constexpr off_t kTicketByte = off_t{1} << 40;
constexpr off_t kPlaceBase = kTicketByte + 1;
constexpr uint64_t kPlaces = 1 << 16;  // more writers than ever wait at once
constexpr off_t kCounterAt = 8;

off_t Place(uint64_t ticket) { return kPlaceBase + static_cast<off_t>(ticket % kPlaces); }

struct flock Range(off_t at, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  return fl;
}

bool Set(int fd, off_t at, short type) {
  struct flock fl = Range(at, type);
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool Held(int fd, off_t at) {
  struct flock fl = Range(at, F_WRLCK);
  return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// Waits are short at first: a commit on a fast disk takes tens of
// microseconds, one with a sync some milliseconds.
void Pause(microseconds *pause, WriteTurns::Clock::time_point deadline) {
  const auto left = deadline - WriteTurns::Clock::now();
  std::this_thread::sleep_for(std::min<WriteTurns::Clock::duration>(*pause, left));
  *pause = std::min(*pause * 2, microseconds(1000));
}

}  // namespace

WriteTurns::~WriteTurns() {
  if (fd_ >= 0) close(fd_);
}

bool WriteTurns::Draw(Clock::time_point deadline, uint64_t *ticket) {
  // Held only for the few calls below by anyone: a holder gone quiet for
  // the whole busy time (stopped) leaves the writer to go as it comes.
  for (auto pause = microseconds(20); !Set(fd_, kTicketByte, F_WRLCK);) {
    if (Clock::now() >= deadline) return false;
    Pause(&pause, deadline);
  }
  uint64_t n = 0;
  if (pread(fd_, &n, sizeof n, kCounterAt) != static_cast<ssize_t>(sizeof n)) n = 0;  // none drawn yet
  const uint64_t next = n + 1;
  const bool drawn = pwrite(fd_, &next, sizeof next, kCounterAt) == static_cast<ssize_t>(sizeof next) &&
                     Set(fd_, Place(n), F_WRLCK);
  Set(fd_, kTicketByte, F_UNLCK);
  *ticket = n;
  return drawn;
}

bool WriteTurns::Await(const std::string &path, Clock::time_point deadline) {
  if (!opened_) {
    opened_ = true;
    fd_ = OpenWritableLockFile(path);
  }
  if (fd_ < 0 || !Draw(deadline, &ticket_)) return true;
  holding_ = true;
  const off_t before = Place(ticket_ - 1);
  for (auto pause = microseconds(20); Held(fd_, before);) {
    if (Clock::now() >= deadline) return false;
    Pause(&pause, deadline);
  }
  return true;
}

void WriteTurns::Done() {
  if (!holding_) return;
  holding_ = false;
  Set(fd_, Place(ticket_), F_UNLCK);
}

void WriteTurns::LeaveInherited() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  opened_ = true;
  holding_ = false;
}

int BusyWait::Handler(void *self, int count) {
  auto *w = static_cast<BusyWait *>(self);
  const auto now = WriteTurns::Clock::now();
  if (count == 0) w->since = now;
  const auto deadline = w->until != WriteTurns::Clock::time_point{} ? w->until
                                                                      : w->since + std::chrono::milliseconds(w->ms);
  if (now >= deadline) return 0;
  auto pause = microseconds(50 << std::min(count, 5));
  Pause(&pause, deadline);
  return 1;
}

}  // namespace korvo::recmgr
