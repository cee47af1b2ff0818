// Record locks on files on disk: open-file-description locks (F_OFD_SETLK)
// on bytes of the file's lock file, one open of it per holder. Such locks
// belong to the open file, not to the process, so two blocks of one
// process exclude each other, and the kernel drops them when the holder's
// descriptor closes or its process dies. They never touch the flock(2)
// the opens take on the same file. Byte kFileByte stands for the whole
// file (an exclusive transaction), byte kRecordBase + pos for a record.
//
// The lock file's first bytes hold the note of exclusive holds: a count
// that every exclusive hold raises once it has byte kFileByte. A locking
// read must know that no other holder has that byte; asked once (F_OFD_GETLK),
// the answer holds for as long as the count stays where it was before the
// question, read from a shared mapping without a system call. A hold that
// has begun but not yet raised the count has changed nothing yet, and the
// record is locked before the count is read: such a hold can no longer
// change it, as if the read had come first. A dead holder leaves only a
// count, never a claim: nothing about it can go stale.
#include <fcntl.h>
#include <korvo/btrcall.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "backend/sqlite/sqlite_storage.h"

namespace korvo::recmgr {
namespace {

constexpr off_t kFileByte = 0;
constexpr off_t kRecordBase = 64;
constexpr off_t kNoteBytes = 4096;  // one page, mapped; the count is its first 8 bytes

class OfdLocks final : public RecordLocks {
 public:
  explicit OfdLocks(int fd) : fd_(fd), writable_((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) { MapNote(); }
  ~OfdLocks() override {
    if (note_ != nullptr) munmap(const_cast<uint64_t *>(note_), kNoteBytes);
    if (fd_ >= 0) close(fd_);
  }
  void LeaveInherited() override {
    // No F_UNLCK: the locks are the parent's too. The mapping goes as well:
    // it keeps the open file, and with it the locks, as a descriptor does.
    if (note_ != nullptr) munmap(const_cast<uint64_t *>(note_), kNoteBytes);
    note_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  OfdLocks(const OfdLocks &) = delete;
  OfdLocks &operator=(const OfdLocks &) = delete;

  int16_t Lock(int64_t pos) override { return Take(kRecordBase + pos, writable_ ? F_WRLCK : F_RDLCK); }
  int16_t Share(int64_t pos) override { return Take(kRecordBase + pos, F_RDLCK); }
  void Unlock(int64_t pos) override { Set(kRecordBase + pos, F_UNLCK); }
  int16_t HoldFile() override {
    const int16_t st = Take(kFileByte, writable_ ? F_WRLCK : F_RDLCK);
    if (st != BSTATUS_SUCCESS) return st == BSTATUS_RECORD_IN_USE ? int16_t{BSTATUS_FILE_IN_USE} : st;
    // A read lock (a place this process may only read) is not what others
    // ask for: it needs no note. A write lock that cannot be noted must not
    // stand, or readers that trust the note would miss it. The count is
    // only ever raised under this byte's write lock: no two raise it at once.
    if (writable_ && !RaiseNote()) {
      Set(kFileByte, F_UNLCK);
      return BSTATUS_LOCK_ERROR;
    }
    return BSTATUS_SUCCESS;
  }

  bool FileHeldByOther() override {
    if (note_ != nullptr && noteKnown_ && Note() == noteFree_) return false;
    const uint64_t before = note_ != nullptr ? Note() : 0;
    struct flock fl = Range(kFileByte, F_RDLCK);
    const bool held = fcntl(fd_, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
    noteKnown_ = !held;
    noteFree_ = before;
    return held;
  }

 private:
  // Lock files made before the note have none: a writer gives them one (its
  // page allocated, so that raising the count never meets a full disk); a
  // reader that finds none asks the kernel every time.
  void MapNote() {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return;
    if (st.st_size < kNoteBytes && (!writable_ || posix_fallocate(fd_, 0, kNoteBytes) != 0)) return;
    void *p = mmap(nullptr, kNoteBytes, PROT_READ, MAP_SHARED, fd_, 0);
    if (p != MAP_FAILED) note_ = static_cast<const volatile uint64_t *>(p);
  }
  uint64_t Note() const { return __atomic_load_n(note_, __ATOMIC_ACQUIRE); }
  bool RaiseNote() {
    uint64_t count = 0;
    if (note_ == nullptr || pread(fd_, &count, sizeof count, 0) != static_cast<ssize_t>(sizeof count)) return false;
    ++count;
    return pwrite(fd_, &count, sizeof count, 0) == static_cast<ssize_t>(sizeof count);
  }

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
  const volatile uint64_t *note_ = nullptr;  // the count of exclusive holds, null without a note
  bool noteKnown_ = false;  // no other holder had the file while the count was noteFree_
  uint64_t noteFree_ = 0;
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
