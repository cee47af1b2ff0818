#include "backend/sqlite/commit_stamp.h"

#include <cstring>

namespace korvo::recmgr {
namespace {

// The wal-index: its first page, as SQLite maps it, starts with two copies
// of a 48-byte header (both are in the stamp) whose first field is the
// layout's version and whose byte 12 says whether it is initialised.
constexpr int kWalIndexPage = 32768;
constexpr uint32_t kWalIndexVersion = 3007000;
constexpr std::size_t kInitialisedByte = 12;
constexpr std::size_t kChangeAt = 8;  // four bytes, one more with every commit; no checkpoint moves them
constexpr std::size_t kHeaderBytes = 48;
static_assert(CommitStamp::kWords * 8 == 2 * kHeaderBytes, "the stamp holds both copies of the header");

}  // namespace

void WalIndexPeek::Map(sqlite3 *db) {
  header_ = nullptr;
  sqlite3_stmt *mode = nullptr;
  bool wal = false;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode, nullptr) == SQLITE_OK &&
      sqlite3_step(mode) == SQLITE_ROW) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(mode, 0));
    wal = text != nullptr && std::strcmp(text, "wal") == 0;
  }
  sqlite3_finalize(mode);
  sqlite3_file *file = nullptr;
  if (!wal || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr || file->pMethods->iVersion < 2 ||
      file->pMethods->xShmMap == nullptr)
    return;
  // The connection has read in WAL mode, so the first page is mapped already:
  // without extending, this hands back SQLite's own mapping.
  volatile void *page = nullptr;
  if (file->pMethods->xShmMap(file, 0, kWalIndexPage, 0, &page) != SQLITE_OK || page == nullptr) return;
  header_ = static_cast<const volatile uint8_t *>(page);
  CommitStamp probe;
  if (!Take(&probe)) header_ = nullptr;
}

bool WalIndexPeek::Take(CommitStamp *out) const {
  if (header_ == nullptr) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  const auto *words = reinterpret_cast<const volatile uint64_t *>(header_);
  for (std::size_t i = 0; i < CommitStamp::kWords; ++i) out->words[i] = words[i];
  uint32_t version = 0;
  uint8_t initialised = 0;
  std::memcpy(&version, out->words, 4);
  std::memcpy(&initialised, reinterpret_cast<const uint8_t *>(out->words) + kInitialisedByte, 1);
  return version == kWalIndexVersion && initialised == 1;
}

bool WalIndexPeek::TakeAfterOwn(const CommitStamp &begun, CommitStamp *out) const {
  if (!Take(out)) return false;
  const auto *now = reinterpret_cast<const uint8_t *>(out->words);
  // SQLite writes the second copy first: two equal copies are one header,
  // not one half written by another process's commit.
  if (std::memcmp(now, now + kHeaderBytes, kHeaderBytes) != 0) return false;
  uint32_t was = 0, is = 0;
  std::memcpy(&was, reinterpret_cast<const uint8_t *>(begun.words) + kChangeAt, 4);
  std::memcpy(&is, now + kChangeAt, 4);
  return is == was + 1;
}

}  // namespace korvo::recmgr
