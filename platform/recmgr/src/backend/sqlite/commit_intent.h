// A transaction over several SQLite files commits through an intent file of
// its own (docs/design.md, "A transaction over several files"): the intent
// names every file, each file commits its changes together with their
// before-images and the intent's name, the intent is then marked committed
// (the commit point), and the before-images are dropped. Whoever opens a
// file that still holds before-images of a dead committer finishes its work:
// forward when the intent says committed or is gone, back otherwise.
#ifndef KORVO_RECMGR_BACKEND_SQLITE_COMMIT_INTENT_H
#define KORVO_RECMGR_BACKEND_SQLITE_COMMIT_INTENT_H

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::recmgr::intent {

// The tables of before-images, made inside the file's held transaction.
int16_t PrepareUndo(sqlite3 *db);
// Before a change of `pos` inside the held transaction: its before-image
// (or, for a new row, that it was not there), once per row.
int16_t SaveBefore(sqlite3 *db, int64_t pos, bool existed);
// Inside the held transaction of a file that commits alone: the images
// are of no use, and never become durable. Inside any write transaction of
// a file whose parts are all of decided commits (Verdict::Committed): the
// committer's cleanup, done by the file's next writer.
int16_t DropUndo(sqlite3 *db);

// Inside the write transaction that changes the record table's columns (a
// key added or dropped): the table of before-images has the old columns, so
// it goes, to be made again by the next held transaction. Before-images a
// committer left for recovery would be lost with it: BSTATUS_FILE_IN_USE
// while any are there.
int16_t ForgetUndoLayout(sqlite3 *db);

// The durable intent of a transaction over `files` (real paths), locked by
// this process until Finish; *path is its name.
class Intent {
 public:
  Intent() = default;
  ~Intent();
  Intent(const Intent &) = delete;
  Intent &operator=(const Intent &) = delete;
  int16_t Write(const std::vector<std::string> &files);
  // Inside a file's held transaction, just before its COMMIT.
  int16_t Name(sqlite3 *db) const;
  // After a file's part committed (for the tests' kill points).
  void PartCommitted() const;
  int16_t MarkCommitted();
  // Drops the before-images in every file (forward) or puts them back
  // (back), then removes the intent and lets go of its lock; a file that
  // could not be settled keeps its part and the intent, for recovery.
  void Finish(bool forward);
  const std::string &path() const { return path_; }

 private:
  int16_t WriteOnce(bool *taken);

  std::string path_;
  std::vector<std::string> files_;
  int fd_ = -1;
};

// At Open: finishes the work of a dead committer left in the file at `db`.
void Recover(sqlite3 *db);

// At Open for writing: settles and removes every intent beside `file` whose
// committer is gone, also those that no file names (a committer killed
// before its first part committed); those of live committers are locked
// and never touched.
void Sweep(const std::string &file);

// A file's part of a commit over several is marked in korvo_meta from its
// commit until its images are dropped or put back: this SQL gives one row,
// 1 while the mark is there. Cheap enough to ask whenever the file changed.
std::string MarkSql();

// What a reader of a marked file must do before it may serve the rows of the
// snapshot it stands in: every intent the snapshot names is judged, and the
// worst answer wins.
enum class Verdict {
  Serve,      // no part of anyone's: the rows are right
  Committed,  // parts of decided commits only: right to serve; a writer clears them (ClearCommitted)
  Again,      // the intent went meanwhile: look again in a newer snapshot
  Wait,       // its committer is alive and undecided, or a recovery is at work: wait, then look again
  Recover,    // its committer died undecided: settle it (Recover), then look again
  Refuse,     // it cannot be settled by this process (it may not write the file)
};
// Inside the read transaction of the snapshot. `canWrite`: this process may
// settle what a dead committer left. `gone` keeps the intents found removed,
// across the looks of one read: removed twice while still named, an intent
// had only cleanup left.
Verdict Judge(sqlite3 *db, bool canWrite, std::vector<std::string> *gone);

}  // namespace korvo::recmgr::intent

#endif  // KORVO_RECMGR_BACKEND_SQLITE_COMMIT_INTENT_H
