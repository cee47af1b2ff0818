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
// The fewest rows of a sketch kept in the file: a smaller path is walked
// again in about the time a row is written and read back (a synced commit),
// and its slack would have a call write one every few changes.
constexpr int64_t kLeastKept = 8192;
// The fewest rows a call past half a sketch's slack passes by reading the
// next one: at 1,000,000 records two of its marks, some 0.3 ms of pages
// from the system's cache.
constexpr int64_t kLeastAhead = 1024;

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
int16_t Places::WithSketch(int path, bool keep, Use &&use, Exact &&exact) {
  Path &p = paths_[path];
  bool loaded = false;
  for (int tries = 0; tries < kTries; ++tries) {
    // The file's own first: another open may have kept a newer one.
    if (!p.serving && !loaded) {
      loaded = true;
      if (const int16_t st = Load(path, &p.serving)) return st;
    }
    if (!p.serving) {
      // Whole at once: the one read ahead goes on while it may still serve
      // (its rows are at least those it passed), else a new one.
      int64_t now = 0;
      if (const int16_t st = file_.Changes(&now)) return st;
      const int64_t passed = p.next ? p.next->rank : 0;
      if (const int16_t st = ReadNext(path, keep, std::numeric_limits<int64_t>::max(), passed, now, &p)) return st;
    }
    // Used first and proved after: the count of changes read last bounds
    // those the reads before it could have missed.
    const int16_t st = use(*p.serving);
    if (st != BSTATUS_SUCCESS && st != BSTATUS_END_OF_FILE) return st;
    int64_t now = 0;
    if (const int16_t counted = file_.Changes(&now)) return counted;
    if (Serves(path, *p.serving, now)) {
      // Past half its slack, a piece of the next one, which has the other
      // half to be read in. The answer stands whatever that meets.
      if (now - p.serving->changes > Slack(p.serving->rows) / 2) ReadAhead(path, keep, now, &p);
      return st;
    }
    p.serving.reset();
  }
  return exact();
}

int16_t Places::Begin(int64_t size, Reading *r) {
  *r = Reading{};
  Sketch &s = r->s;
  s.generation = file_.Generation();
  s.keysVersion = file_.KeysVersion();
  // As many marks as doubling from the first step would leave: a read in
  // pieces is a read of a step each.
  s.step = kFirstStep;
  while (size / s.step >= static_cast<int64_t>(2 * kMarks)) s.step *= 2;
  s.marks.emplace_back();  // before every row, rank 0
  // Before the first read: a change between it and the last is counted.
  return file_.Changes(&s.changes);
}

int16_t Places::ReadOn(int path, Reading *r, int64_t rows, bool *done) {
  Sketch &s = r->s;
  s.held = s.held || file_.held();
  *done = false;
  for (int64_t passed = 0; passed < rows;) {
    const int64_t next = static_cast<int64_t>(s.marks.size()) * s.step;
    Mark found;
    const int16_t st = file_.MarkFrom(path, r->at, next - r->rank, &found);
    passed += next - r->rank;
    if (st == BSTATUS_END_OF_FILE) {
      int64_t rest = 0;
      if (const int16_t counted = file_.RowsBetween(path, r->at, End(file_, path), &rest)) return counted;
      s.rows = r->rank + rest;
      *done = true;
      return BSTATUS_SUCCESS;
    }
    if (st != BSTATUS_SUCCESS) return st;
    r->at = std::move(found);
    r->rank = next;
    s.marks.push_back(r->at);
    if (s.marks.size() == 2 * kMarks) {
      // Every other mark, twice the step: the ranks stay multiples of it.
      for (std::size_t i = 1; i < kMarks; ++i) s.marks[i] = std::move(s.marks[2 * i]);
      s.marks.resize(kMarks);
      s.step *= 2;
    }
  }
  return BSTATUS_SUCCESS;
}

bool Places::Behind(int path, const Reading &r, int64_t rows, int64_t now) const {
  return now < r.s.changes || now - r.s.changes > Slack(rows) ||
         (path >= 0 && file_.KeySince(static_cast<std::size_t>(path)) > r.s.generation);
}

int16_t Places::ReadNext(int path, bool keep, int64_t rows, int64_t size, int64_t now, Path *p) {
  if (p->next && Behind(path, *p->next, size, now)) p->next.reset();
  int16_t st = BSTATUS_SUCCESS;
  bool done = false;
  if (!p->next) {
    p->next = Reading{};
    st = Begin(size, &*p->next);
  }
  if (st == BSTATUS_SUCCESS) st = ReadOn(path, &*p->next, rows, &done);
  if (st != BSTATUS_SUCCESS) p->next.reset();
  if (st != BSTATUS_SUCCESS || !done) return st;
  p->serving = std::move(p->next->s);
  p->next.reset();
  if (keep && p->serving->rows >= kLeastKept) Keep(path, *p->serving);
  return BSTATUS_SUCCESS;
}

void Places::ReadAhead(int path, bool keep, int64_t now, Path *p) {
  const Sketch &s = *p->serving;
  // The rows still to read in the share the changes since the last piece
  // are of those the serving sketch has left: whole before it stops
  // serving, however the calls and the changes come.
  const int64_t left = std::max<int64_t>(1, s.changes + Slack(s.rows) - now);
  const int64_t since = std::max<int64_t>(1, p->next ? now - p->next->seen : 1);
  const int64_t rest = std::max<int64_t>(0, s.rows - (p->next ? p->next->rank : 0));
  const double share = static_cast<double>(rest) * static_cast<double>(since) / static_cast<double>(left);
  const int64_t rows = std::max(kLeastAhead, static_cast<int64_t>(std::min(share, 1e18)));
  ReadNext(path, keep, rows, s.rows, now, p);
  if (p->next) p->next->seen = now;
}

bool Places::Serves(int path, const Sketch &s, int64_t now) const {
  return now >= s.changes && now - s.changes <= Slack(s.rows) &&
         (path < 0 || file_.KeySince(static_cast<std::size_t>(path)) <= s.generation);
}

int16_t Places::Last(int path, RowView *out) {
  return path < 0 ? file_.Step(Physical::Last, 0, out)
                  : file_.SeekKey(static_cast<std::size_t>(path), Seek::Last, {}, 0, out);
}

int16_t Places::RowAt(int path, int64_t fraction, bool keep, RowView *out) {
  // The ends are read as they are, whatever changed since a sketch.
  if (fraction == 0) return file_.RowFrom(path, Mark{}, 0, out);
  if (fraction == kWholeFraction) return Last(path, out);
  return WithSketch(
      path, keep,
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
      [&] { return file_.Storage::RowAtFraction(path, fraction, keep, out); });
}

int16_t Places::FractionAt(int path, const Mark &at, bool keep, int64_t *fraction) {
  const int16_t found = WithSketch(
      path, keep,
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
      [&] { return file_.Storage::FractionAt(path, at, keep, fraction); });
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
  for (auto &[path, p] : paths_) {
    if (p.serving && p.serving->held) p.serving.reset();
    if (p.next && p.next->s.held) p.next.reset();
  }
}

}  // namespace korvo::recmgr
