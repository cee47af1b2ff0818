#include "engine/extended.h"

#include <korvo/btrcall.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/engine.h"
#include "layout/bytes.h"
#include "layout/keys.h"

namespace korvo::recmgr {
namespace {

constexpr std::size_t kCountSize = 2;                  // the number of records returned
constexpr std::size_t kEntryHeadSize = 2 + 4;          // per record: its extracted length, its position
constexpr std::size_t kTermHeadSize = 1 + 2 + 2 + 1 + 1;
constexpr std::size_t kFieldSize = 2 + 2;

// Reads little-endian numbers from buf[0, len); any read past the end marks
// the whole reading failed instead of touching the byte.
class Reader {
 public:
  Reader(const uint8_t *buf, std::size_t len) : buf_(buf), len_(len) {}
  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }
  const uint8_t *Take(std::size_t n) {
    if (!ok_ || len_ - at_ < n) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t *p = buf_ + at_;
    at_ += n;
    return p;
  }
  uint8_t U8() {
    const uint8_t *p = Take(1);
    return p != nullptr ? p[0] : 0;
  }
  uint16_t U16() {
    const uint8_t *p = Take(2);
    return p != nullptr ? LoadLE16(p) : 0;
  }

 private:
  const uint8_t *buf_;
  std::size_t len_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

bool Inside(std::size_t offset, std::size_t length, std::size_t recordLength) {
  return length > 0 && offset <= recordLength && length <= recordLength - offset;
}

int16_t ParseTerm(Reader &r, std::size_t recordLength, ExtendedTerm *t) {
  const uint8_t type = r.U8();
  const uint16_t length = r.U16();
  const uint16_t offset = r.U16();
  const uint8_t comparison = r.U8();
  t->connector = r.U8();
  const uint8_t *value = r.Take(length);
  if (!r.ok()) return BSTATUS_DESCRIPTOR;
  if (!IsKeyType(type) || !TypeAllowsLength(static_cast<KeyType>(type), length) ||
      !Inside(offset, length, recordLength))
    return BSTATUS_DESCRIPTOR;
  const bool folded = comparison > BEXT_CASE_INSENSITIVE;
  t->comparison = folded ? static_cast<uint8_t>(comparison - BEXT_CASE_INSENSITIVE) : comparison;
  if (t->comparison < BEXT_EQUAL || t->comparison > BEXT_LESS_OR_EQUAL) return BSTATUS_DESCRIPTOR;
  Segment seg;
  seg.offset = offset;
  seg.length = length;
  seg.type = static_cast<KeyType>(type);
  seg.caseInsensitive = folded;
  if (folded && !IsTextType(seg.type)) return BSTATUS_DESCRIPTOR;  // numbers have no case
  t->field.segments.assign(1, seg);
  t->field.length = length;
  t->field.formLength = static_cast<uint16_t>(FormWidth(seg));
  NormaliseKeyValue(t->field, value, &t->value);
  return BSTATUS_SUCCESS;
}

bool Compare(const ExtendedTerm &t, const uint8_t *record) {
  thread_local std::string form;
  NormaliseRecordKey(t.field, record, &form);
  const int r = std::memcmp(form.data(), t.value.data(), t.value.size());
  switch (t.comparison) {
    case BEXT_EQUAL: return r == 0;
    case BEXT_GREATER: return r > 0;
    case BEXT_LESS: return r < 0;
    case BEXT_NOT_EQUAL: return r != 0;
    case BEXT_GREATER_OR_EQUAL: return r >= 0;
    default: return r <= 0;
  }
}

// Where the walk stands: the last record examined. Its row is a view into
// the walk's run (or the storage's row), and is copied only when the walk
// is about to read over it: once a run, not once a record.
struct Examined {
  bool any = false;
  RowView row;
  bool kept = false;  // the view now points into the copies below
  std::string key;
  std::vector<uint8_t> record;

  void Take(const RowView &r) {
    any = true;
    kept = false;
    row = r;
  }
  void Keep() {
    if (!any || kept) return;
    if (row.key != nullptr) key.assign(reinterpret_cast<const char *>(row.key), row.keySize);
    record.assign(row.record, row.record + row.length);
    row.key = row.key != nullptr ? reinterpret_cast<const uint8_t *>(key.data()) : nullptr;
    row.record = record.data();
    kept = true;
  }
};

// Hands out the records of a walk one by one. Key paths read runs of rows
// the way Get Next's read-ahead does, from the last row handed out: the
// first as long as the call can use (`expected`), doubling while filters
// reject. The runs hold records without their forms: the walk needs a form
// only where a run ends and where the call leaves the block, and derives it
// from the record there. Such a run lives for one call only, so it needs no commit stamp.
// The physical order steps by position.
class Walk {
 public:
  Walk(Handle &h, bool keyed, bool forward, std::size_t expected, Examined &last)
      : h_(h), f_(*h.file), keyed_(keyed), forward_(forward), run_(std::clamp(expected, ReadAhead::kFirstRun, ReadAhead::kMaxRun)),
        last_(last) {
    // The run's buffer outlives the call, so that a walk of 1,000 rows does
    // not allocate (and fault in) a fresh one each time.
    ahead_.rows.own.swap(RunBuffer());
    const Cursor &cur = h.cursor;
    pos_ = cur.pos;
    if (keyed_) {
      key_ = static_cast<std::size_t>(cur.path);
      form_ = cur.key;
      dup_ = cur.dup;
      ahead_.rowSize = sizeof(RowHeader) + f_.spec().MaxRecord() + f_.spec().keys[key_].formLength;
    }
  }

  ~Walk() { ahead_.rows.own.swap(RunBuffer()); }
  Walk(const Walk &) = delete;
  Walk &operator=(const Walk &) = delete;

  // The current record itself, for "EG"; BSTATUS_END_OF_FILE when it is gone
  // (deleted here or elsewhere): the walk then starts after where it stood.
  int16_t Current(RowView *row) {
    if (h_.cursor.state != Cursor::State::Current) return BSTATUS_END_OF_FILE;
    const int16_t st = f_.AtPosition(h_.cursor.pos, keyed_ ? static_cast<int>(key_) : -1, row);
    if (st == BSTATUS_INVALID_DATA_ACCESS) return BSTATUS_END_OF_FILE;
    if (st == BSTATUS_SUCCESS && keyed_ && row->keySize == 0) return BSTATUS_END_OF_FILE;  // its null key left it out
    if (st == BSTATUS_SUCCESS && keyed_) {  // changed elsewhere, it may stand elsewhere: go on from there
      form_.assign(reinterpret_cast<const char *>(row->key), row->keySize);
      dup_ = row->dup;
    }
    return st;
  }

  int16_t Next(RowView *row) {
    if (!keyed_) {
      last_.Keep();  // the storage's row view ends with its next call
      const int16_t st = f_.Step(forward_ ? Physical::Next : Physical::Previous, pos_, row);
      if (st == BSTATUS_SUCCESS) pos_ = row->pos;
      return st;
    }
    if (ahead_.next == ahead_.count) {
      if (ahead_.count > 0) {  // the run's last row is where the next one starts
        const RowView last = ahead_.Row(ahead_.count - 1, f_.spec().MaxRecord());
        NormaliseRecordKey(f_.spec().keys[key_], last.record, &form_);
        dup_ = last.dup;
      }
      last_.Keep();
      const std::size_t run =
          std::max<std::size_t>(1, std::min(run_, ReadAhead::kMaxBytes / ahead_.rowSize));
      ahead_.next = ahead_.count = 0;
      if (const int16_t st = f_.ReadRecordRun(key_, forward_, form_, dup_, run, &ahead_.rows, &ahead_.count))
        return st;
      if (ahead_.count == 0) return BSTATUS_END_OF_FILE;
      run_ = std::min(run_ * 2, ReadAhead::kMaxRun);
    }
    *row = ahead_.Row(ahead_.next++, f_.spec().MaxRecord());
    row->key = nullptr;  // not read: the few forms needed come from the records
    row->keySize = 0;
    return BSTATUS_SUCCESS;
  }

 private:
  Handle &h_;
  Storage &f_;
  bool keyed_;
  bool forward_;
  std::size_t run_;
  std::size_t key_ = 0;
  int64_t pos_ = 0;
  std::string form_;
  int64_t dup_ = 0;
  Examined &last_;
  ReadAhead ahead_;  // only its buffer and row layout: this run lives for one call

  static std::vector<uint8_t> &RunBuffer() {
    thread_local std::vector<uint8_t> rows;
    return rows;
  }
};

// The answer as it is built, aside from the caller's buffer: room for as
// many entries as the call may return, taken once and never zero-filled.
class Answer {
 public:
  void Start(std::size_t most) {
    if (most > room_) {
      bytes_ = std::make_unique_for_overwrite<uint8_t[]>(most);
      room_ = most;
    }
    used_ = kCountSize;
  }
  std::size_t size() const { return used_; }
  uint8_t *data() { return bytes_.get(); }

  // Only within the room Start was given: the caller counts entries.
  void Append(const ExtendedDescriptor &d, const RowView &row) {
    uint8_t *p = bytes_.get() + used_;
    used_ += kEntryHeadSize + d.extractedLength;
    StoreLE16(p, static_cast<uint16_t>(d.extractedLength));
    StoreLE32(p + 2, static_cast<uint32_t>(row.pos));
    p += kEntryHeadSize;
    for (const ExtendedField &field : d.fields) {
      std::memcpy(p, row.record + field.offset, field.length);
      p += field.length;
    }
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  std::size_t room_ = 0;
  std::size_t used_ = 0;
};

}  // namespace

int16_t ParseExtendedDescriptor(const uint8_t *buf, std::size_t len, std::size_t recordLength,
                                ExtendedDescriptor *out) {
  if (buf == nullptr || len < 4) return BSTATUS_DESCRIPTOR;
  const uint16_t total = LoadLE16(buf);
  if (total > len) return BSTATUS_DESCRIPTOR;
  Reader r(buf, total);
  r.U16();
  const uint8_t *signature = r.Take(2);
  if (signature == nullptr) return BSTATUS_DESCRIPTOR;
  if (std::memcmp(signature, "EG", 2) == 0) {
    out->startAtCurrent = true;
  } else if (std::memcmp(signature, "UC", 2) == 0) {
    out->startAtCurrent = false;
  } else {
    return BSTATUS_DESCRIPTOR;
  }
  out->rejectLimit = r.U16();
  const uint16_t termCount = r.U16();
  if (!r.ok() || termCount > (total - r.at()) / kTermHeadSize) return BSTATUS_DESCRIPTOR;
  out->terms.assign(termCount, ExtendedTerm{});
  for (uint16_t i = 0; i < termCount; ++i) {
    ExtendedTerm &t = out->terms[i];
    if (const int16_t st = ParseTerm(r, recordLength, &t)) return st;
    // Every term but the last names how it joins the next; the last joins none.
    const bool last = i + 1 == termCount;
    if (last ? t.connector != BEXT_LAST : (t.connector != BEXT_AND && t.connector != BEXT_OR)) return BSTATUS_DESCRIPTOR;
  }
  out->wanted = r.U16();
  const uint16_t fieldCount = r.U16();
  if (!r.ok() || out->wanted == 0 || fieldCount == 0 || fieldCount > (total - r.at()) / kFieldSize)
    return BSTATUS_DESCRIPTOR;
  out->fields.assign(fieldCount, ExtendedField{});
  out->extractedLength = 0;
  for (ExtendedField &field : out->fields) {
    field.length = r.U16();
    field.offset = r.U16();
    if (!Inside(field.offset, field.length, recordLength)) return BSTATUS_DESCRIPTOR;
    out->extractedLength += field.length;
  }
  // The returned length of one record's fields is 2 bytes wide.
  if (!r.ok() || r.at() != total || out->extractedLength > UINT16_MAX) return BSTATUS_DESCRIPTOR;
  return BSTATUS_SUCCESS;
}

bool PassesFilter(const ExtendedDescriptor &d, const uint8_t *record) {
  if (d.terms.empty()) return true;
  bool result = Compare(d.terms[0], record);
  for (std::size_t i = 1; i < d.terms.size(); ++i) {
    // Left to right: once the result so far decides the join, the term need
    // not be compared.
    if (d.terms[i - 1].connector == BEXT_AND) {
      result = result && Compare(d.terms[i], record);
    } else {
      result = result || Compare(d.terms[i], record);
    }
  }
  return result;
}

int16_t ExtendedRead(Handle &h, const Call &c) {
  Storage &f = *h.file;
  const FileSpec &spec = f.spec();
  const bool keyed = c.op == BOP_GET_NEXT_EXTENDED || c.op == BOP_GET_PREVIOUS_EXTENDED;
  const bool forward = c.op == BOP_GET_NEXT_EXTENDED || c.op == BOP_STEP_NEXT_EXTENDED;
  Cursor &cur = h.cursor;
  if (keyed) {
    if (PathGone(f, cur)) return BSTATUS_INVALID_POSITION;
    if (!spec.HasKey(c.keyNumber)) return BSTATUS_INVALID_KEY;
    if (c.key == nullptr || c.keyLength < spec.keys[static_cast<std::size_t>(c.keyNumber)].length)
      return BSTATUS_KEY_BUFFER;
  }
  if (c.data == nullptr || c.dataLength == nullptr) return BSTATUS_DATA_BUFFER;
  if (cur.state == Cursor::State::None || (keyed && cur.path < 0)) return BSTATUS_INVALID_POSITION;
  if (keyed && cur.path != c.keyNumber) return BSTATUS_DIFFERENT_KEY;
  if (keyed && cur.key.empty()) return BSTATUS_INVALID_POSITION;  // a record its null key leaves out

  thread_local ExtendedDescriptor descriptor;
  ExtendedDescriptor &d = descriptor;  // one look-up of the thread's copy, not one a record
  const std::size_t capacity = *c.dataLength;
  if (const int16_t st = ParseExtendedDescriptor(static_cast<const uint8_t *>(c.data), capacity,
                                                 spec.MaxRecord(), &d))
    return st;
  // Variable-length records: fields may lie in the variable part, of each
  // record as long as it is.
  std::size_t reach = 0;
  for (const ExtendedTerm &t : d.terms)
    for (const Segment &seg : t.field.segments) reach = std::max<std::size_t>(reach, std::size_t{seg.offset} + seg.length);
  for (const ExtendedField &field : d.fields)
    reach = std::max<std::size_t>(reach, std::size_t{field.offset} + field.length);

  // Built aside and copied at the end: a storage failure midway leaves the
  // buffer and the position as they were.
  thread_local Answer answer;
  thread_local Examined examined;
  Answer &out = answer;
  Examined &last = examined;
  const std::size_t entry = kEntryHeadSize + d.extractedLength;
  const std::size_t fits = capacity >= kCountSize ? (capacity - kCountSize) / entry : 0;
  const std::size_t most = std::min<std::size_t>(d.wanted, fits);
  out.Start(kCountSize + most * entry);
  last.any = false;
  Walk walk(h, keyed, forward, most + 1, last);
  std::size_t count = 0, rejected = 0;
  int16_t status = BSTATUS_SUCCESS;
  bool first = d.startAtCurrent;
  while (count < d.wanted) {
    RowView row;
    int16_t st = BSTATUS_END_OF_FILE;
    if (first) {
      first = false;
      st = walk.Current(&row);
      if (st == BSTATUS_END_OF_FILE) continue;
    } else {
      st = walk.Next(&row);
    }
    if (st == BSTATUS_END_OF_FILE) {
      status = st;
      break;
    }
    if (st != BSTATUS_SUCCESS) return st;
    if (reach > row.length) return BSTATUS_DESCRIPTOR;  // a field outside this record
    if (!PassesFilter(d, row.record)) {
      last.Take(row);
      if (d.rejectLimit != 0 && ++rejected >= d.rejectLimit) {
        status = BSTATUS_FILTER_LIMIT;
        break;
      }
      continue;
    }
    // A record that does not fit is not examined: the next call ("UC")
    // starts with it.
    if (count == most) {
      status = BSTATUS_BUFFER_FULL;
      break;
    }
    out.Append(d, row);
    ++count;
    last.Take(row);
  }

  if (last.any) {
    const RowView &row = last.row;
    cur.state = Cursor::State::Current;
    cur.pos = row.pos;
    cur.ver = row.ver;
    if (keyed) {
      NormaliseRecordKey(spec.keys[static_cast<std::size_t>(cur.path)], row.record, &cur.key);
      cur.dup = row.dup;
      ExtractKeyValue(spec.keys[static_cast<std::size_t>(cur.path)], row.record,
                      static_cast<uint8_t *>(c.key));
    } else {
      cur.path = Cursor::kPhysical;
      cur.key.clear();
      cur.dup = 0;
    }
    h.ahead.count = 0;  // the block moved past what Get Next read ahead
  }
  StoreLE16(out.data(), static_cast<uint16_t>(count));
  std::memcpy(c.data, out.data(), out.size());
  *c.dataLength = static_cast<uint32_t>(out.size());
  return status;
}

}  // namespace korvo::recmgr
