// Room on a small disk. The WAL grows with every commit until a checkpoint
// lets it start again from its beginning, at 1,000 pages (4 MiB): on a disk
// of a few MiB it fills the disk first, and from then on every commit fails
// there, also once other files made room, until the last connection closes.
// So after a write that found the disk full, and after each later one while
// the disk is short of room, the connection copies its WAL into the file
// and cuts it to nothing (TRUNCATE; as much as it can without waiting
// long when others read or write).
#include <korvo/btrcall.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>

#include "backend/sqlite/checkpoints.h"
#include "backend/sqlite/sqlite_storage.h"

namespace korvo::recmgr {
namespace {

// Room enough for the WAL to grow to its limit (journal_size_limit) twice.
constexpr unsigned long long kRoomEnough = 16ull << 20;
constexpr std::chrono::milliseconds kMostWait{200};

bool RoomEnough(const std::string &path) {
  struct statvfs fs {};
  return statvfs(path.c_str(), &fs) == 0 &&
         static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize >= kRoomEnough;
}

}  // namespace

void SqliteStorage::AfterWrite(int16_t status) {
  if (status == BSTATUS_DISK_FULL) short_ = true;
  if (!short_ || held() || !sqlite3_get_autocommit(db_)) return;
  EndRead();  // a checkpoint cannot run beside the connection's own read
  checkpoints::Settle();
  busy_->until = std::chrono::steady_clock::now() + std::min(kMostWait, std::chrono::milliseconds(BusyTimeoutMs()));
  int frames = 0, copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, &frames, &copied);
  busy_->until = {};
  if (rc == SQLITE_OK && RoomEnough(opened_)) short_ = false;
}

}  // namespace korvo::recmgr
