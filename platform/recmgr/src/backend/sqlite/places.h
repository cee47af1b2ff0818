// Get By Percentage and Find Percentage on disk, estimated. SQLite's
// B-trees keep no counts of their subtrees, so an exact place costs a walk
// of every index entry before it. Instead each path (a key, or physical
// order) gets a sketch: the mark of every step-th row, read once by a chain
// of `LIMIT 1 OFFSET step` reads (which pass rows by without reading them),
// and the rows there were. The rank of a mark is then its number times the
// step, and a place is found from the mark before it with a count or an
// offset of at most a step's rows.
//
// Every record inserted or deleted and every update that changes a key
// moves the true rank of a mark and the number of rows by at most one. The
// file counts those changes (schema::kChangesName, raised in the commit
// that makes them, by any process), so a sketch knows how far it may be
// off: at most the changes since it was read. It serves while they stay
// within its slack, and is read anew past it; docs/design.md shows why the
// slack keeps every place within a hundredth of the rows.
#ifndef KORVO_RECMGR_BACKEND_SQLITE_PLACES_H
#define KORVO_RECMGR_BACKEND_SQLITE_PLACES_H

#include <cstdint>
#include <map>
#include <vector>

#include "backend/storage.h"

namespace korvo::recmgr {

class SqliteStorage;

class Places {
 public:
  explicit Places(SqliteStorage &file) : file_(file) {}
  Places(const Places &) = delete;
  Places &operator=(const Places &) = delete;

  // Storage::RowAtFraction and FractionAt, for `path` (a key number, or
  // negative for physical order).
  int16_t RowAt(int path, int64_t fraction, RowView *out);
  int16_t FractionAt(int path, const Mark &at, int64_t *fraction);

  // The process's transaction on the file ended: a sketch read inside it
  // may hold changes now undone, and the count of changes went back with
  // them, so it can no longer tell how far it is off.
  void EndHeld();

  // How many changes since a sketch of `rows` rows keep it serving: see
  // docs/design.md (Get By Percentage, Find Percentage) for the sum.
  static int64_t Slack(int64_t rows) { return rows / 250 > 1 ? rows / 250 - 1 : 0; }

 private:
  struct Sketch {
    int64_t rows = 0;          // along the path
    int64_t step = 0;          // marks[i] was the row of rank i * step
    int64_t changes = 0;       // the file's count of changes before it was read
    uint64_t generation = 0;   // the storage's reading of the keys then
    bool held = false;         // read inside the process's transaction
    std::vector<Mark> marks;   // marks[0] is before every row
  };

  // Runs `use` on a sketch of `path` that serves, read anew when none does,
  // and again when the changes counted after `use` show it did not serve
  // (another process wrote meanwhile). Gives up, counting exactly, when the
  // file keeps changing faster than sketches can be read.
  template <typename Use, typename Exact>
  int16_t WithSketch(int path, Use &&use, Exact &&exact);
  int16_t Read(int path, Sketch *out);
  int16_t Serves(int path, const Sketch &s, bool *serves);
  int16_t Last(int path, RowView *out);
  // Whether no row comes before `at`, and none after it.
  int16_t Ends(int path, const Mark &at, bool *first, bool *last);

  SqliteStorage &file_;
  std::map<int, Sketch> sketches_;
};

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_SQLITE_PLACES_H
