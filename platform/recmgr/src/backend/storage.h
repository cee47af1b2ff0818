// What the engine needs of the place where a file's records live. The
// engine (operations, position blocks, key paths) works through this
// interface only; a storage turns it into its own statements. Today's
// storage is an SQLite database on disk (backend/sqlite/); a database server plugs
// in beside it without touching the engine.
//
// A storage keeps, per file: the records, each under a position (a number
// given once, never reused, at most UINT32_MAX) and a version (1 on insert,
// one more on every update); per key, each record's key value in its
// order-preserving form (keys.h) and a duplicate number that orders equal
// values of a key with duplicates by arrival. It offers:
//   - ordered cursors per key: the first/last row, the row after or before
//     a (form, duplicate) pair, runs of such rows for read-ahead;
//   - point lookups by form (Get Equal and its kin) and by position;
//   - physical order by position (the Step operations);
//   - one write transaction at a time per file, begun before and committed
//     after a change, durable on commit;
//   - a commit stamp: a cheap proof that nothing was committed to the file,
//     by anyone, since it was taken (optional: without it the engine reads
//     one row per call instead of running ahead);
//   - the tools' own named values.
//
// Every call returns a status (BSTATUS_*): 0, or what the storage's failure
// means to a caller (BSTATUS_IO_ERROR for damage, BSTATUS_DISK_FULL,
// BSTATUS_FILE_IN_USE when another process holds the file past the wait).
// Not-found is a status too, named per call. Row views point into memory
// the storage owns, valid until its next call. A storage is used under the
// engine's lock: it need not be thread-safe.
#ifndef KORVO_RECMGR_BACKEND_STORAGE_H
#define KORVO_RECMGR_BACKEND_STORAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend/shared/key_readings.h"
#include "backend/shared/owner_check.h"
#include "layout/filespec.h"
#include "readpath/idle_reads.h"

namespace korvo::recmgr {

// Never reaches a caller: a write transaction found the file's keys changed
// by another process since this one read them (Create or Drop Index). The
// storage has read them again; the engine runs the call once more.
inline constexpr int16_t kKeysChanged = -3;  // apart from the engine's own (engine/record_locks.h)

// One row as a read found it.
struct RowView {
  int64_t pos = 0;
  int64_t ver = 0;
  const uint8_t *record = nullptr;  // the whole record
  std::size_t length = 0;           // its length: the file's record length, or more when variable
  const uint8_t *key = nullptr;     // the form on the key asked for, or null
  std::size_t keySize = 0;
  int64_t dup = 0;                  // its duplicate number on that key
};

// Where a keyed read lands, relative to a sought form (and, for After and
// Before, a duplicate number). Equal, Greater, GreaterOrEqual take the first
// qualifying row in key order, Less and LessOrEqual the last.
enum class Seek { First, Last, After, Before, Equal, Greater, GreaterOrEqual, Less, LessOrEqual };
enum class Physical { First, Last, Next, Previous };

// What a commit stamp proves, part of the stamp itself:
//   Exact    nothing was committed to the file, by anyone, since it was
//            taken, for as long as StampCurrent says so (a file on disk:
//            the wal-index header, exact to the commit). Whatever was found
//            under it may be kept and served again while it stays current.
//   Trusted  the file's count of commits as the server confirmed it a
//            moment ago, and the notices heard since (files on a server):
//            current only for a run the storage itself read, and only for
//            a short while. Nothing else is proven by it: a record read
//            before a lock, or the keys, are read again.
enum class Exactness : uint64_t { Exact, Trusted };

// A stamp of the file's commits; what its words hold is the storage's own
// business.
struct CommitStamp {
  static constexpr std::size_t kWords = 12;
  uint64_t words[kWords];
  Exactness exactness = Exactness::Exact;  // a whole word: stamps compare as bytes
  bool exact() const { return exactness == Exactness::Exact; }
};

// The rows of a read-ahead run, back to back, each a RowHeader, the record
// and the key form: the engine hands them out one by one.
struct RowHeader {
  int64_t pos;
  int64_t ver;
  int64_t dup;
  int64_t length;  // of the record; its room is FileSpec::MaxRecord()
};

// The rows of a run as ReadRun gives them: read into `own`, or shared with
// what the storage keeps of runs (`kept`, never changed once made, alive for
// as long as a holder keeps it), which spares copying them.
struct RunRows {
  std::vector<uint8_t> own;
  std::shared_ptr<const std::vector<uint8_t>> kept;
  const uint8_t *data() const { return kept ? kept->data() : own.data(); }
};

// Record locks of one holder (a position block) on one file. Every holder's
// locks exclude every other holder's, of this process or another, and end
// with the object and with the process: a holder that dies leaves nothing
// behind. Nothing here waits; the engine waits between attempts.
class RecordLocks {
 public:
  virtual ~RecordLocks() = default;
  // The record at `pos`: 0 (also when this holder has it already),
  // BSTATUS_RECORD_IN_USE when another holder has it, BSTATUS_LOCK_ERROR
  // when locks cannot be kept here.
  virtual int16_t Lock(int64_t pos) = 0;
  // Lock of a record this holder's transaction has just inserted, kept
  // until its end. Where no other process can reach a record before its
  // transaction commits, only this process's other holders need keeping
  // out.
  virtual int16_t LockNew(int64_t pos) { return Lock(pos); }
  // A shared hold on the record at `pos`: it keeps out every other holder's
  // Lock, not their Share (a write under way: writers exclude each other
  // by their own means). Over a Lock of this holder's it would weaken it:
  // never asked then. 0, BSTATUS_RECORD_IN_USE, BSTATUS_LOCK_ERROR.
  virtual int16_t Share(int64_t pos) = 0;
  virtual void Unlock(int64_t pos) = 0;
  // The whole file, for an exclusive transaction: 0, BSTATUS_FILE_IN_USE,
  // BSTATUS_LOCK_ERROR. FileHeldByOther: whether another holder has it.
  virtual int16_t HoldFile() = 0;
  virtual bool FileHeldByOther() = 0;
  // In a child of fork: as OpenHold::LeaveInherited, for the locks.
  virtual void LeaveInherited() {}
};

// Each key's form and duplicate number of one record, as stored.
inline constexpr int64_t kDrawnByWrite = -1;  // a duplicate number the write draws (NextDuplicate)
struct KeyColumns {
  std::vector<std::string> forms;
  std::vector<int64_t> dups;
  bool unchanged = false;  // Update: every form and duplicate number as stored before
};

// A place in an order: the pair (form, dup) on a key, a position in
// physical order. The empty form and position 0 come before every row.
struct Mark {
  std::string form;
  int64_t dup = 0;
  int64_t pos = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;

  const FileSpec &spec() const { return spec_; }
  // False when this process may only read the file (its account, the
  // directory or the mount forbids writing): every write gives
  // BSTATUS_ACCESS_DENIED.
  bool writable() const { return writable_; }

  // Keyed reads on `key`. Equal..LessOrEqual seek `form`; After and Before
  // the pair (form, dup). BSTATUS_END_OF_FILE when no row qualifies.
  virtual int16_t SeekKey(std::size_t key, Seek how, const std::string &form, int64_t dup, RowView *out) = 0;

  // Up to `max` rows after (forward) or before the pair (form, dup) on
  // `key`, in that direction, in *rows as RowHeader, record, form (in
  // `own`, or shared through `kept`); *count is how many. 0 rows is success:
  // the caller decides what the end means.
  virtual int16_t ReadRun(std::size_t key, bool forward, const std::string &form, int64_t dup, std::size_t max,
                          RunRows *rows, std::size_t *count) = 0;
  // ReadRun for a caller that derives the few forms it needs from the
  // records (NormaliseRecordKey): each row's form may be left unwritten,
  // which spares the storage reading it. The rows' layout is ReadRun's.
  virtual int16_t ReadRecordRun(std::size_t key, bool forward, const std::string &form, int64_t dup,
                                std::size_t max, RunRows *rows, std::size_t *count) {
    return ReadRun(key, forward, form, dup, max, rows, count);
  }

  // Physical order. Next and Previous are relative to `pos`.
  // BSTATUS_END_OF_FILE past either end.
  virtual int16_t Step(Physical how, int64_t pos, RowView *out) = 0;

  // The row at `pos`, with its form on `key` (or no form for a negative
  // key). BSTATUS_INVALID_DATA_ACCESS when no row is there.
  virtual int16_t AtPosition(int64_t pos, int key, RowView *out) = 0;

  // The version and every key column of the row at `pos`.
  // BSTATUS_CONFLICT when no row is there (it was deleted meanwhile).
  virtual int16_t KeysAt(int64_t pos, int64_t *ver, KeyColumns *out) = 0;

  // The highest duplicate number of `form` on `key`, 0 when none.
  virtual int16_t LastDuplicate(std::size_t key, const std::string &form, int64_t *dup) = 0;
  // Inside a write: the duplicate number a record taking `form` on `key`
  // gets, past every one that `form` has there, also in writes of others
  // not yet committed. One past the last where writers take turns; a
  // storage whose writers do not may give numbers that only rise, and may
  // leave them to the write itself (kDrawnByWrite), which draws each as
  // it writes the record and gives it back in the write's *keys.
  virtual int16_t NextDuplicate(std::size_t key, const std::string &form, int64_t *dup) {
    int64_t last = 0;
    if (const int16_t st = LastDuplicate(key, form, &last)) return st;
    *dup = last + 1;
    return 0;
  }

  // The record that holds the highest value of `key` in numeric order
  // (autoincrement), or a null record when the file is empty.
  virtual int16_t HighestOf(std::size_t key, RowView *out) = 0;

  // The number of records (key < 0) or of distinct values of a key.
  virtual int16_t Count(int key, int64_t *out) = 0;

  // Places in an order, for the percentages: on `key` (key >= 0) or in
  // physical order (key < 0). RowAt: the row `rank` rows from the first
  // (0-based), with its form on `key`; BSTATUS_END_OF_FILE past the last.
  // RowsBefore: how many rows come before the pair (form, dup) on `key`, or
  // before position `pos` in physical order. Both exact.
  virtual int16_t RowAt(int key, int64_t rank, RowView *out) = 0;
  virtual int16_t RowsBefore(int key, const std::string &form, int64_t dup, int64_t pos, int64_t *out) = 0;
  // Get By Percentage's row and Find Percentage's fraction (fractions.h):
  // the row at `fraction` (0 to 10,000) of the way along `key`, and the
  // fraction of the way to `at`, within a hundredth of the rows of the true
  // place. BSTATUS_END_OF_FILE when there are no rows. These count exactly
  // (fractions.cpp), through RowAt and RowsBefore; a storage may estimate,
  // and with `keep` (the caller may write the file) keep what it read for
  // the estimate in the file.
  virtual int16_t RowAtFraction(int key, int64_t fraction, bool keep, RowView *out);
  virtual int16_t FractionAt(int key, const Mark &at, bool keep, int64_t *fraction);

  // Writes, only inside Begin ... Commit. Insert gives the new position;
  // BSTATUS_DUPLICATE_KEY when a unique key's form exists. Update and
  // Delete name the row by position and raise its version.
  virtual int16_t Begin() = 0;
  virtual int16_t Commit() = 0;    // on failure the transaction is rolled back
  virtual void Rollback() = 0;     // nothing when no transaction is open
  // `length` is the record's: the file's record length, or (variable-length
  // records) up to its MaxRecord().
  virtual int16_t Insert(const uint8_t *record, std::size_t length, KeyColumns *keys, int64_t *pos) = 0;
  virtual int16_t Update(int64_t pos, const uint8_t *record, std::size_t length, KeyColumns *keys) = 0;
  virtual int16_t Delete(int64_t pos) = 0;

  // The process's transaction (Begin Transaction) on this file. Hold opens
  // one write transaction that stays open across calls until CommitHeld or
  // AbortHeld: other processes' writes to the file wait for it, and nothing
  // of it is seen outside this process before CommitHeld. While it is held,
  // Begin ... Commit above is one step inside it, rolled back alone on
  // failure. CommitHeld rolls everything back on failure; AbortHeld leaves
  // none of it. A storage that cannot hold writes gives
  // BSTATUS_ACCESS_DENIED.
  virtual int16_t Hold() = 0;
  // Hold for a concurrent transaction, which holds only the records it
  // changes (through their record locks): other processes' writes to the
  // rest of the file go on. A storage that cannot hold less holds the
  // file's writes, as Hold.
  virtual int16_t HoldRows() { return Hold(); }
  // Whether HoldRows keeps every other writer of the file out, as Hold.
  virtual bool RowsHoldFile() const { return true; }
  virtual bool held() const = 0;
  virtual int16_t CommitHeld() = 0;
  virtual void AbortHeld() = 0;

  // The commit stamp, exact or trusted (Exactness); TakeStamp is false
  // when this storage cannot give one (then StampCurrent is never asked).
  virtual bool TakeStamp(CommitStamp *out) const = 0;
  virtual bool StampCurrent(const CommitStamp &stamp) const = 0;

  // A storage that keeps a read open between calls (idle_reads.h) ends it
  // here once it has been idle for kReadIdle or held for kReadMost by
  // `now`; true while one stays held. Called under the engine's lock.
  virtual bool EndIdleRead(ReadClock::time_point now) {
    (void)now;
    return false;
  }

  // Keys added and dropped later, each one write transaction of its own,
  // outside the process's transaction. AddKey builds `key` over every
  // record under the lowest free key number (*number): all or nothing,
  // BSTATUS_DUPLICATE_KEY when it is unique and two records share a value,
  // BSTATUS_NUMBER_OF_KEYS when the file has all the keys it may have.
  // DropKey removes a key there is; the others keep their numbers
  // (BSTATUS_NUMBER_OF_KEYS for the file's last key).
  virtual int16_t AddKey(const KeyDef &key, int *number) = 0;
  virtual int16_t DropKey(std::size_t number) = 0;
  // Reads the keys again when another process changed them since; cheap
  // when nothing was committed. *changed tells whether they were read.
  virtual int16_t Refresh(bool *changed) = 0;
  // Whether Refresh has nothing to do for as long as the exact `stamp`
  // (taken after it) stays current: the keys were last found as they are
  // at that very stamp.
  virtual bool KeysReadAt(const CommitStamp &stamp) const = 0;
  // The keys are read again whenever they change: KeySince(k) is the
  // number of the reading (Generation()) from which key k is what it is
  // now. A block positioned on key k before then stands on a key that is
  // gone or another one.
  uint64_t Generation() const { return keyReadings_.Generation(); }
  uint64_t KeySince(std::size_t key) const { return keyReadings_.KeySince(key); }

  // A new holder of record locks on this file, owned by the caller.
  // BSTATUS_LOCK_ERROR when this place keeps no locks.
  virtual int16_t NewLocks(std::unique_ptr<RecordLocks> *out) = 0;

  // Tools' values by name; BSTATUS_KEY_NOT_FOUND when none is stored.
  virtual int16_t GetTool(const std::string &name, std::string *value) = 0;
  virtual int16_t SetTool(const std::string &name, const std::string &value) = 0;  // inside a write

  // Many inserts in one write transaction follow (a load) until Loading
  // (false): a storage may keep more of the file in memory meanwhile.
  virtual void Loading(bool on) { (void)on; }

  // After every write call and every End or Abort, with its status: once a
  // write gave BSTATUS_DISK_FULL, and for as long as the disk stays short of
  // room, the storage gives back what room it holds beyond the records
  // whenever no write transaction is open (a file on disk: its log, copied
  // into the file and cut), so that writes go on as soon as the disk has
  // room for them, and do not fill it again.
  virtual void AfterWrite(int16_t status) { (void)status; }

  // In a child of fork: as OpenHold::LeaveInherited, for what the storage
  // holds of its own beside its connection (never used or closed here).
  virtual void LeaveInherited() {}

  // The file's owner (Set Owner): its access mode, or owner::kNone.
  int ownerMode() const { return owner_.mode(); }
  // True when `name` is the owner's name. The first check of a name is a
  // slow hash; a name accepted once is known again at once.
  bool OwnerNameIs(const std::string &name) { return owner_.NameIs(name); }
  // Sets an owner named `name` (1 to 8 bytes) in `mode` (0 to 3); modes 2
  // and 3 rewrite the file encrypted, whole or not at all across a crash.
  // Clears it again, decrypting. The caller holds the file alone (no
  // other block, no other process) and checked everything else: the file
  // has no owner for SetOwner, the block gave the name for ClearOwner.
  // Positions and versions stay as they were.
  virtual int16_t SetOwner(const std::string &name, int mode) = 0;
  virtual int16_t ClearOwner() = 0;

 protected:
  // What every storage keeps alike of its file.
  FileSpec spec_;
  bool writable_ = false;
  KeyReadings keyReadings_;
  OwnerCheck owner_;
};

// A load's time: Loading(true) from its start to its end.
class LoadScope {
 public:
  explicit LoadScope(Storage &s) : s_(s) { s_.Loading(true); }
  ~LoadScope() { s_.Loading(false); }
  LoadScope(const LoadScope &) = delete;
  LoadScope &operator=(const LoadScope &) = delete;

 private:
  Storage &s_;
};

// Rolls a write transaction back unless it was committed.
class WriteTxn {
 public:
  explicit WriteTxn(Storage &s) : s_(s) {}
  ~WriteTxn() {
    if (open_) s_.Rollback();
  }
  WriteTxn(const WriteTxn &) = delete;
  WriteTxn &operator=(const WriteTxn &) = delete;
  int16_t Begin() {
    const int16_t st = s_.Begin();
    open_ = st == 0;
    return st;
  }
  int16_t Commit() {
    open_ = false;
    return s_.Commit();
  }

 private:
  Storage &s_;
  bool open_ = false;
};

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_STORAGE_H
