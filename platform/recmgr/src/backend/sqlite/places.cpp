#include "backend/sqlite/places.h"

#include <korvo/btrcall.h>

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include "backend/sqlite/sqlite_storage.h"
#include "backend/fractions.h"

namespace korvo::recmgr {
namespace {

// Between kMarks and twice as many marks a sketch: at a million rows a
// step of 512, which a count passes in a few dozen microseconds. The first
// step is small so that a small file's sketch is close to exact.
constexpr std::size_t kMarks = 1024;
constexpr int64_t kFirstStep = 16;
// Sketches read in a row before a call gives up and counts exactly: only
// a file that changes by more than its slack during each reading.
constexpr int kTries = 3;

// Past every row of the path.
Mark End(const SqliteStorage &f, int path) {
  Mark m;
  if (path < 0) {
    m.pos = std::numeric_limits<int64_t>::max();
  } else {
    m.form.assign(f.spec().keys[static_cast<std::size_t>(path)].formLength + 1u, '\xff');
  }
  return m;
}

bool Before(int path, const Mark &a, const Mark &b) {
  return path < 0 ? a.pos < b.pos : std::tie(a.form, a.dup) < std::tie(b.form, b.dup);
}

}  // namespace

template <typename Use, typename Exact>
int16_t Places::WithSketch(int path, Use &&use, Exact &&exact) {
  for (int tries = 0; tries < kTries; ++tries) {
    auto it = sketches_.find(path);
    if (it == sketches_.end()) {
      Sketch s;
      if (const int16_t st = Read(path, &s)) return st;
      it = sketches_.emplace(path, std::move(s)).first;
    }
    // Used first and proved after: the count of changes read last bounds
    // those the reads before it could have missed.
    const int16_t st = use(it->second);
    if (st != BSTATUS_SUCCESS && st != BSTATUS_END_OF_FILE) return st;
    bool serves = false;
    if (const int16_t proved = Serves(path, it->second, &serves)) return proved;
    if (serves) return st;
    sketches_.erase(it);
  }
  return exact();
}

int16_t Places::Read(int path, Sketch *out) {
  Sketch &s = *out;
  s.held = file_.held();
  s.generation = file_.Generation();
  // Before the first read: a change between it and the last is counted.
  if (const int16_t st = file_.Changes(&s.changes)) return st;
  s.step = kFirstStep;
  Mark at;  // before every row, rank 0
  int64_t rank = 0;
  s.marks.push_back(at);
  for (;;) {
    const int64_t next = static_cast<int64_t>(s.marks.size()) * s.step;
    Mark found;
    const int16_t st = file_.MarkFrom(path, at, next - rank, &found);
    if (st == BSTATUS_END_OF_FILE) {
      int64_t rest = 0;
      if (const int16_t counted = file_.RowsBetween(path, at, End(file_, path), &rest)) return counted;
      s.rows = rank + rest;
      return BSTATUS_SUCCESS;
    }
    if (st != BSTATUS_SUCCESS) return st;
    at = std::move(found);
    rank = next;
    s.marks.push_back(at);
    if (s.marks.size() == 2 * kMarks) {
      // Every other mark, twice the step: the ranks stay multiples of it.
      for (std::size_t i = 1; i < kMarks; ++i) s.marks[i] = std::move(s.marks[2 * i]);
      s.marks.resize(kMarks);
      s.step *= 2;
    }
  }
}

int16_t Places::Serves(int path, const Sketch &s, bool *serves) {
  int64_t now = 0;
  if (const int16_t st = file_.Changes(&now)) return st;
  *serves = now >= s.changes && now - s.changes <= Slack(s.rows) &&
            (path < 0 || file_.KeySince(static_cast<std::size_t>(path)) <= s.generation);
  return BSTATUS_SUCCESS;
}

int16_t Places::Last(int path, RowView *out) {
  return path < 0 ? file_.Step(Physical::Last, 0, out)
                  : file_.SeekKey(static_cast<std::size_t>(path), Seek::Last, {}, 0, out);
}

int16_t Places::RowAt(int path, int64_t fraction, RowView *out) {
  // The ends are read as they are, whatever changed since a sketch.
  if (fraction == 0) return file_.RowFrom(path, Mark{}, 0, out);
  if (fraction == kWholeFraction) return Last(path, out);
  return WithSketch(
      path,
      [&](const Sketch &s) -> int16_t {
        if (s.rows == 0) return BSTATUS_END_OF_FILE;
        const int64_t rank = RankAt(fraction, s.rows);
        const std::size_t i = std::min(static_cast<std::size_t>(rank / s.step), s.marks.size() - 1);
        // The mark first, then its row: an offset over an index that does
        // not hold the columns asked for would look each row passed up.
        Mark at;
        const int16_t st = file_.MarkFrom(path, s.marks[i], rank - static_cast<int64_t>(i) * s.step, &at);
        // Fewer rows than the sketch read: the last is the nearest.
        if (st == BSTATUS_END_OF_FILE) return Last(path, out);
        if (st != BSTATUS_SUCCESS) return st;
        const int16_t read = file_.RowFrom(path, at, 0, out);
        return read == BSTATUS_END_OF_FILE ? Last(path, out) : read;
      },
      [&] { return file_.Storage::RowAtFraction(path, fraction, out); });
}

int16_t Places::FractionAt(int path, const Mark &at, int64_t *fraction) {
  const int16_t found = WithSketch(
      path,
      [&](const Sketch &s) -> int16_t {
        // The last mark at or before `at`; the first is before every row.
        const auto after = std::upper_bound(s.marks.begin() + 1, s.marks.end(), at,
                                            [&](const Mark &a, const Mark &b) { return Before(path, a, b); });
        const auto i = static_cast<int64_t>(after - s.marks.begin()) - 1;
        int64_t since = 0;
        if (const int16_t st = file_.RowsBetween(path, s.marks[static_cast<std::size_t>(i)], at, &since)) return st;
        *fraction = FractionOf(i * s.step + since, s.rows);
        return BSTATUS_SUCCESS;
      },
      [&] { return file_.Storage::FractionAt(path, at, fraction); });
  if (found != BSTATUS_SUCCESS) return found;
  // The first and the last record are 0 and 10,000 as they are now, and
  // no other is: what the estimate gives there is never nearer the truth.
  bool first = false, last = false;
  if (const int16_t ends = Ends(path, at, &first, &last)) return ends;
  *fraction = first ? 0 : last ? kWholeFraction : std::clamp<int64_t>(*fraction, 1, kWholeFraction - 1);
  return BSTATUS_SUCCESS;
}

int16_t Places::Ends(int path, const Mark &at, bool *first, bool *last) {
  RowView row;
  for (const bool forward : {false, true}) {
    const int16_t st = path < 0 ? file_.Step(forward ? Physical::Next : Physical::Previous, at.pos, &row)
                                : file_.SeekKey(static_cast<std::size_t>(path), forward ? Seek::After : Seek::Before,
                                                at.form, at.dup, &row);
    if (st != BSTATUS_SUCCESS && st != BSTATUS_END_OF_FILE) return st;
    (forward ? *last : *first) = st == BSTATUS_END_OF_FILE;
  }
  return BSTATUS_SUCCESS;
}

void Places::EndHeld() {
  for (auto it = sketches_.begin(); it != sketches_.end();) it = it->second.held ? sketches_.erase(it) : std::next(it);
}

}  // namespace korvo::recmgr
