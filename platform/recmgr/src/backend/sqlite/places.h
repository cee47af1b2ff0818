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
//
// A sketch of a larger path is kept in the file too (a row of korvo_meta,
// with the count it was read at and the keys' version), so that the first
// call after an open reads one row instead of walking the whole path. Past
// half its slack each call reads a piece of the next sketch, in step with
// the changes, which takes over, and is kept, once whole: a sketch in use
// never goes stale while calls come between the changes.
#ifndef KORVO_RECMGR_BACKEND_SQLITE_PLACES_H
#define KORVO_RECMGR_BACKEND_SQLITE_PLACES_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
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
  // `keep`: the caller may write the file, so a sketch read may be kept in it.
  int16_t RowAt(int path, int64_t fraction, bool keep, RowView *out);
  int16_t FractionAt(int path, const Mark &at, bool keep, int64_t *fraction);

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
    int64_t keysVersion = 0;   // the file's version of its keys then
    uint64_t generation = 0;   // the storage's reading of the keys then
    bool held = false;         // read inside the process's transaction
    std::vector<Mark> marks;   // marks[0] is before every row
  };
  // A sketch being read, piece by piece: the last mark read and its rank,
  // and the count of changes at the last piece.
  struct Reading {
    Sketch s;
    Mark at;
    int64_t rank = 0;
    int64_t seen = 0;
  };
  // A path has no sketch; or one serving, read at the count C: it serves
  // while the count stays within C .. C + Slack(rows) and the keys are the
  // ones it was read on; and once the count passes C + Slack(rows) / 2 the
  // next one being read besides, begun at its own count C' and dropped once
  // the count passes C' + Slack(rows), which serves (and is kept) once
  // whole. The file's row is the last sketch kept there, with its C.
  struct Path {
    std::optional<Sketch> serving;
    std::optional<Reading> next;
  };

  // Runs `use` on a sketch of `path` that serves, read anew when none does,
  // and again when the changes counted after `use` show it did not serve
  // (another process wrote meanwhile). Gives up, counting exactly, when the
  // file keeps changing faster than sketches can be read.
  template <typename Use, typename Exact>
  int16_t WithSketch(int path, bool keep, Use &&use, Exact &&exact);
  // places_row.cpp. A sketch from the file's own row, when it has one of
  // these keys; keeping one there; the row's bytes.
  int16_t Load(int path, std::optional<Sketch> *out);
  void Keep(int path, const Sketch &s);
  static std::string Encode(int path, const Sketch &s);
  bool Decode(int path, const std::string &row, Sketch *s) const;

  // Reads `p`'s next sketch on by `rows` rows, begun anew when the one
  // begun could no longer serve as a sketch of `size` rows at the count
  // `now`; once whole it serves, kept in the file when `keep`.
  int16_t ReadNext(int path, bool keep, int64_t rows, int64_t size, int64_t now, Path *p);
  // A new reading, with marks a step apart for `size` rows.
  int16_t Begin(int64_t size, Reading *r);
  // Reads on until whole (*done) or `rows` rows were passed by.
  int16_t ReadOn(int path, Reading *r, int64_t rows, bool *done);
  bool Behind(int path, const Reading &r, int64_t size, int64_t now) const;
  // Past half the serving sketch's slack, at the count `now`: a piece of
  // the next one, as large as the changes since the last one ask.
  void ReadAhead(int path, bool keep, int64_t now, Path *p);
  // Whether the count `now` and the keys let `s` serve.
  bool Serves(int path, const Sketch &s, int64_t now) const;
  int16_t Last(int path, RowView *out);
  // Whether no row comes before `at`, and none after it.
  int16_t Ends(int path, const Mark &at, bool *first, bool *last);

  SqliteStorage &file_;
  std::map<int, Path> paths_;
};

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_SQLITE_PLACES_H
