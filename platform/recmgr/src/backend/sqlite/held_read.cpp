// The read kept open between calls. Every SQLite statement in autocommit
// mode begins and ends a read transaction of its own, a few system calls
// each, which cost more than a lookup in a warm cache. The mark's statement
// (settled_reads.cpp), left stepped once a read found the file settled,
// keeps that read open: later statements read in its snapshot. That is what
// a fresh read would give exactly while the commit stamp has not moved,
// which the next call proves before it reads; a moved stamp ends the held
// read, and the file is settled again as before.
#include "backend/sqlite/sqlite_storage.h"

namespace korvo::recmgr {

void SqliteStorage::HoldRead(const CommitStamp &stamp) {
  readHeld_ = true;
  readStamp_ = stamp;
  readSince_ = readUsed_ = ReadClock::now();
  ReadHeldBegun();
}

bool SqliteStorage::HeldReadServes() {
  if (!readHeld_) return false;
  const auto now = ReadClock::now();
  if (peek_.Current(readStamp_) && now - readSince_ < kReadMost) {
    readUsed_ = now;
    return true;
  }
  EndRead();
  return false;
}

void SqliteStorage::EndRead() {
  if (!readHeld_) return;
  readHeld_ = false;
  sqlite3_reset(markStmt_);
}

bool SqliteStorage::EndIdleRead(ReadClock::time_point now) {
  if (readHeld_ && (now - readUsed_ >= kReadIdle || now - readSince_ >= kReadMost)) EndRead();
  return readHeld_;
}

}  // namespace korvo::recmgr
