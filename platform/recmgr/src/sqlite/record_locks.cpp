// Record locks on files on disk: open-file-description locks (F_OFD_SETLK)
// on bytes of the file's lock file, one open of it per holder. Such locks
// belong to the open file, not to the process, so two blocks of one
// process exclude each other, and the kernel drops them when the holder's
// descriptor closes or its process dies. They never touch the flock(2)
// the opens take on the same file. Byte kFileByte stands for the whole
// file (an exclusive transaction), byte kRecordBase + pos for a record.
#include <fcntl.h>
#include <korvo/btrcall.h>
#include <unistd.h>

#include <cerrno>

#include "sqlite/sqlite_storage.h"

namespace korvo::recmgr {
namespace {

constexpr off_t kFileByte = 0;
constexpr off_t kRecordBase = 64;

class OfdLocks final : public RecordLocks {
 public:
  explicit OfdLocks(int fd) : fd_(fd), writable_((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) {}
  ~OfdLocks() override { close(fd_); }
  OfdLocks(const OfdLocks &) = delete;
  OfdLocks &operator=(const OfdLocks &) = delete;

  int16_t Lock(int64_t pos) override { return Take(kRecordBase + pos, writable_ ? F_WRLCK : F_RDLCK); }
  int16_t Share(int64_t pos) override { return Take(kRecordBase + pos, F_RDLCK); }
  void Unlock(int64_t pos) override { Set(kRecordBase + pos, F_UNLCK); }
  int16_t HoldFile() override {
    const int16_t st = Take(kFileByte, writable_ ? F_WRLCK : F_RDLCK);
    return st == BSTATUS_RECORD_IN_USE ? int16_t{BSTATUS_FILE_IN_USE} : st;
  }

  bool FileHeldByOther() override {
    struct flock fl = Range(kFileByte, F_RDLCK);
    return fcntl(fd_, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  }

 private:
  static struct flock Range(off_t at, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    fl.l_pid = 0;  // required of OFD locks
    return fl;
  }
  int Set(off_t at, short type) {
    struct flock fl = Range(at, type);
    return fcntl(fd_, F_OFD_SETLK, &fl);
  }
  // A lock file this process may only read (a place it cannot write) takes
  // read locks for its locks: they still exclude every writer's lock, and
  // two such readers, who cannot change the record anyway, have nothing to
  // keep apart.
  int16_t Take(off_t at, short type) {
    if (Set(at, type) == 0) return BSTATUS_SUCCESS;
    return errno == EAGAIN || errno == EACCES ? int16_t{BSTATUS_RECORD_IN_USE} : int16_t{BSTATUS_LOCK_ERROR};
  }

  int fd_;
  bool writable_;
};

}  // namespace

int16_t SqliteStorage::NewLocks(std::unique_ptr<RecordLocks> *out) {
  // Without a lock file (a place this process cannot write that has none)
  // no lock could be seen by anyone else.
  const int fd = OpenLockFile(opened_);
  if (fd < 0) return BSTATUS_LOCK_ERROR;
  *out = std::make_unique<OfdLocks>(fd);
  return BSTATUS_SUCCESS;
}

}  // namespace korvo::recmgr
