// The sketches of places (places.h) kept in the file, a row of korvo_meta
// each (schema::PlacesName): read in the snapshot of the call, written in a
// write transaction of their own that never waits.
//
// The row: a byte 1 (its layout), then little-endian 8-byte numbers: the
// rows, the step, the count of changes and the keys' version it was read
// at, the number of marks, and each mark: a position in physical order; on
// a key the form's length (2 bytes), the form and the duplicate number.
#include <korvo/btrcall.h>

#include <algorithm>
#include <tuple>

#include "backend/sqlite/places.h"
#include "backend/sqlite/sqlite_status.h"
#include "backend/sqlite/sqlite_storage.h"

namespace korvo::recmgr {
namespace {

constexpr char kLayout = 1;

void Put(std::string *out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

// Reads from a row that may be anything: false past its end.
struct Reader {
  const std::string &row;
  std::size_t at = 0;
  bool Get(int bytes, uint64_t *v) {
    if (row.size() - at < static_cast<std::size_t>(bytes)) return false;
    *v = 0;
    for (int i = 0; i < bytes; ++i) *v |= uint64_t{static_cast<uint8_t>(row[at++])} << (8 * i);
    return true;
  }
  bool Get(int64_t *v) {
    uint64_t u = 0;
    if (!Get(8, &u)) return false;
    *v = static_cast<int64_t>(u);
    return true;
  }
};

}  // namespace

std::string Places::Encode(int path, const Sketch &s) {
  std::string out(1, kLayout);
  for (const int64_t v : {s.rows, s.step, s.changes, s.keysVersion, static_cast<int64_t>(s.marks.size())})
    Put(&out, static_cast<uint64_t>(v), 8);
  for (const Mark &m : s.marks) {
    if (path < 0) {
      Put(&out, static_cast<uint64_t>(m.pos), 8);
      continue;
    }
    Put(&out, m.form.size(), 2);
    out += m.form;
    Put(&out, static_cast<uint64_t>(m.dup), 8);
  }
  return out;
}

bool Places::Decode(int path, const std::string &row, Sketch *s) const {
  Reader r{row};
  uint64_t layout = 0;
  int64_t marks = 0;
  if (!r.Get(1, &layout) || layout != kLayout || !r.Get(&s->rows) || !r.Get(&s->step) || !r.Get(&s->changes) ||
      !r.Get(&s->keysVersion) || !r.Get(&marks))
    return false;
  // As Read leaves one: at least the first mark, a mark a step, none past the rows.
  if (s->rows < 0 || s->step <= 0 || marks < 1 || marks > static_cast<int64_t>(row.size()) ||
      (marks - 1) > s->rows / s->step)
    return false;
  const std::size_t formLength = path < 0 ? 0 : file_.spec().keys[static_cast<std::size_t>(path)].formLength;
  s->marks.resize(static_cast<std::size_t>(marks));
  for (std::size_t i = 0; i < s->marks.size(); ++i) {
    Mark &m = s->marks[i];
    if (path < 0) {
      if (!r.Get(&m.pos)) return false;
    } else {
      uint64_t length = 0;
      if (!r.Get(2, &length) || length != (i == 0 ? 0 : formLength) || row.size() - r.at < length) return false;
      m.form.assign(row, r.at, length);
      r.at += length;
      if (!r.Get(&m.dup)) return false;
    }
  }
  // The first mark is before every row, and each is after the one before.
  const auto before = [&](const Mark &a, const Mark &b) {
    return path < 0 ? a.pos < b.pos : std::tie(a.form, a.dup) < std::tie(b.form, b.dup);
  };
  const Mark &first = s->marks[0];
  return r.at == row.size() && first.pos == 0 && first.dup == 0 &&
         std::adjacent_find(s->marks.begin(), s->marks.end(),
                            [&](const Mark &a, const Mark &b) { return !before(a, b); }) == s->marks.end();
}

int16_t Places::Load(int path, std::optional<Sketch> *out) {
  std::string row;
  const int16_t st = file_.PlacesRow(path, &row);
  if (st == BSTATUS_KEY_NOT_FOUND) return BSTATUS_SUCCESS;
  if (st != BSTATUS_SUCCESS) return st;
  Sketch s;
  // A row of another layout, or of other keys, is read anew.
  if (!Decode(path, row, &s) || s.keysVersion != file_.KeysVersion()) return BSTATUS_SUCCESS;
  s.generation = file_.Generation();
  *out = std::move(s);
  return BSTATUS_SUCCESS;
}

void Places::Keep(int path, const Sketch &s) {
  // Read inside the process's transaction it may hold changes yet undone.
  if (!s.held) file_.KeepPlacesRow(path, Encode(path, s));
}


int16_t SqliteStorage::PlacesRow(int path, std::string *value) {
  int16_t st = 0;
  sqlite3_stmt *s = FileStatement(schema::FileQuery::MetaGet, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  const std::string name = schema::PlacesName(path);
  sqlite3_bind_text(s, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  int rc = SQLITE_OK;
  if (const int16_t first = FirstStep(s, &rc)) return first;
  if (rc == SQLITE_DONE) return BSTATUS_KEY_NOT_FOUND;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc, db_);
  const auto *p = static_cast<const char *>(sqlite3_column_blob(s, 0));
  value->assign(p != nullptr ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
  return BSTATUS_SUCCESS;
}

void SqliteStorage::KeepPlacesRow(int path, const std::string &value) {
  // Inside a transaction the row would be the caller's to commit or undo.
  if (!writable_ || txn_ != Txn::None || !sqlite3_get_autocommit(db_)) return;
  int16_t st = 0;
  sqlite3_stmt *s = FileStatement(schema::FileQuery::MetaSet, &st);
  if (s == nullptr) return;
  EndRead();  // a write begins on the newest snapshot
  // A writer at work has the lock: the sketch is kept by a later reading
  // instead of this call waiting for it.
  busy_->until = std::chrono::steady_clock::now();
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
    StmtScope scope(s);
    const std::string name = schema::PlacesName(path);
    sqlite3_bind_text(s, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_blob64(s, 2, value.data(), value.size(), SQLITE_STATIC);
    if (sqlite3_step(s) != SQLITE_DONE || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  busy_->until = {};
}

}  // namespace korvo::recmgr
