#include "engine/engine.h"

#include <korvo/btrcall.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "layout/bytes.h"
#include "layout/keys.h"
#include "engine/record_locks.h"
#include "engine/transaction.h"

namespace korvo::recmgr {
namespace {

bool ValidKey(const Storage &f, int keyNumber) { return f.spec().HasKey(keyNumber); }

// The key buffer can take the whole key value of `keyNumber`.
bool KeyBufferFits(const Storage &f, const Call &c, int keyNumber) {
  return c.key != nullptr && c.keyLength >= f.spec().keys[static_cast<std::size_t>(keyNumber)].length;
}

// The data buffer can take a whole record; a variable-length record takes
// what fits (LandOn).
bool DataBufferFits(const Storage &f, const Call &c) {
  return c.data != nullptr && c.dataLength != nullptr && (f.spec().variable || *c.dataLength >= f.spec().recordLength);
}

// Makes `row` the block's current record on `path` and hands it to the caller.
int16_t LandOn(Handle &h, const RowView &row, const Call &c, int path) {
  if (const int16_t st = LockRow(h, c, row)) return st;  // a locked-out read reads nothing
  const Storage &f = *h.file;
  int16_t status = BSTATUS_SUCCESS;
  if (!c.keyOnly && f.spec().variable) {
    // A buffer too short gets what fits; the block stands on the record all the same.
    const std::size_t n = std::min<std::size_t>(row.length, *c.dataLength);
    std::memcpy(c.data, row.record, n);
    *c.dataLength = static_cast<uint32_t>(n);
    if (n < row.length) status = BSTATUS_DATA_BUFFER;
  } else if (!c.keyOnly) {
    std::memcpy(c.data, row.record, f.spec().recordLength);
    *c.dataLength = f.spec().recordLength;
  }
  Cursor &cur = h.cursor;
  if (path >= 0) {
    ExtractKeyValue(f.spec().keys[static_cast<std::size_t>(path)], row.record, static_cast<uint8_t *>(c.key));
    if (cur.key.size() == row.keySize) {
      std::memcpy(cur.key.data(), row.key, row.keySize);  // the usual case: no reallocation, no bookkeeping
    } else {
      cur.key.assign(reinterpret_cast<const char *>(row.key), row.keySize);
    }
    cur.dup = row.dup;
  } else {
    cur.key.clear();
    cur.dup = 0;
  }
  cur.state = Cursor::State::Current;
  cur.path = path;
  cur.pos = row.pos;
  cur.ver = row.ver;
  cur.since = f.Generation();
  return status;
}

// Lands on what a storage read found, or passes its status on.
int16_t LandOnRead(Handle &h, int16_t read, const RowView &row, const Call &c, int path) {
  return read != BSTATUS_SUCCESS ? read : LandOn(h, row, c, path);
}

// Hands out the next row the block read ahead.
int16_t TakeAhead(Handle &h, const Call &c) {
  ReadAhead &ra = h.ahead;
  const int16_t st = LandOn(h, ra.Row(ra.next, ra.recordRoom), c, ra.path);
  if (st != BSTATUS_SUCCESS) return st;  // the row stays next, for the read made again
  ++ra.next;
  ra.anchorPos = h.cursor.pos;
  ra.anchorVer = h.cursor.ver;
  return st;
}

// Get Next / Get Previous from the rows read ahead, reading the next run of
// them when they are used up or no longer hold. Returns false, leaving
// *status alone, when the storage gives no commit stamp: the caller then
// reads one row by itself.
bool ReadAlong(Handle &h, const Call &c, bool forward, int16_t *status) {
  Storage &f = *h.file;
  const Cursor &cur = h.cursor;
  ReadAhead &ra = h.ahead;
  const bool holds = ra.count > 0 && ra.forward == forward && ra.path == cur.path &&
                     cur.state == Cursor::State::Current && cur.pos == ra.anchorPos && cur.ver == ra.anchorVer &&
                     ra.serial == TransactionSerial() && f.StampCurrent(ra.stamp);
  if (holds && ra.next < ra.count) {
    *status = TakeAhead(h, c);
    return true;
  }
  // A caller that used up a whole run is walking the file: read more at once.
  ra.run = holds ? std::min(ra.run * 2, ReadAhead::kMaxRun) : ReadAhead::kFirstRun;
  ra.count = ra.next = 0;
  if (!f.TakeStamp(&ra.stamp)) return false;  // before the read: a commit in between shows as a change
  // The transaction's own writes commit nothing, so the stamp cannot show
  // them: its serial does.
  ra.serial = TransactionSerial();

  // Served without asking the storage (ServeAhead) only under an exact
  // stamp: a trusted one holds for the storage's own run, not the keys.
  ra.keysRead = ra.stamp.exact() && f.KeysReadAt(ra.stamp);
  ra.generation = f.Generation();

  const auto key = static_cast<std::size_t>(cur.path);
  const FileSpec &spec = f.spec();
  ra.key = &spec.keys[key];
  ra.recordRoom = spec.MaxRecord();
  ra.recordLength = spec.variable ? 0 : spec.recordLength;
  ra.rowSize = sizeof(RowHeader) + ra.recordRoom + ra.key->formLength;
  const std::size_t run = std::max<std::size_t>(1, std::min(ra.run, ReadAhead::kMaxBytes / ra.rowSize));
  std::size_t count = 0;
  if (const int16_t st = f.ReadRun(key, forward, cur.key, cur.dup, run, &ra.rows, &count)) {
    *status = st;
    return true;
  }
  ra.count = count;
  if (ra.count == 0) {
    *status = BSTATUS_END_OF_FILE;
    return true;
  }
  ra.forward = forward;
  ra.path = cur.path;
  *status = TakeAhead(h, c);
  return true;
}

}  // namespace

bool ServeAhead(Handle &h, const Call &c, int16_t *status) {
  const bool forward = c.op == BOP_GET_NEXT;
  if ((!forward && c.op != BOP_GET_PREVIOUS) || c.lock != 0) return false;
  ReadAhead &ra = h.ahead;
  Cursor &cur = h.cursor;
  if (ra.next >= ra.count || ra.forward != forward || !ra.keysRead || cur.state != Cursor::State::Current ||
      cur.path != ra.path || c.keyNumber != ra.path || cur.pos != ra.anchorPos || cur.ver != ra.anchorVer)
    return false;
  // Nothing committed, by this process's transaction either, and the keys
  // unchanged: the row stands as read. The stamp last: it reads shared memory.
  Storage &f = *h.file;
  if (InTransaction() || ra.serial != TransactionSerial() || f.Generation() != ra.generation) return false;
  if (c.key == nullptr || c.keyLength < ra.key->length || cur.key.size() != ra.key->formLength) return false;
  const RowView row = ra.Row(ra.next, ra.recordRoom);
  // A variable-length record that overflows the buffer takes the full path's status.
  if (!c.keyOnly && (c.data == nullptr || c.dataLength == nullptr ||
                     *c.dataLength < (ra.recordLength != 0 ? ra.recordLength : row.length)))
    return false;
  if (!f.StampCurrent(ra.stamp)) return false;

  if (!c.keyOnly) {
    std::memcpy(c.data, row.record, row.length);
    *c.dataLength = static_cast<uint32_t>(row.length);
  }
  ExtractKeyValue(*ra.key, row.record, static_cast<uint8_t *>(c.key));
  // The form as stored, not as the record would give it: on a damaged file
  // only the stored one keeps the walk in the order it reads.
  std::memcpy(cur.key.data(), row.key, cur.key.size());
  cur.pos = ra.anchorPos = row.pos;
  cur.ver = ra.anchorVer = row.ver;
  cur.dup = row.dup;
  ++ra.next;
  *status = BSTATUS_SUCCESS;
  return true;
}

namespace {

int16_t NextAutoValue(Storage &f, std::size_t key, int64_t *value) {
  const Segment &seg = f.spec().keys[key].segments[0];
  RowView top;
  if (const int16_t st = f.HighestOf(key, &top)) return st;
  int64_t highest = top.record != nullptr ? LoadSigned(top.record + seg.offset, seg.length) : 0;
  if (highest < 0) highest = 0;
  if (highest >= MaxSigned(seg.length)) return BSTATUS_DUPLICATE_KEY;  // no value left
  *value = highest + 1;
  return BSTATUS_SUCCESS;
}

void WriteKeyValue(const Storage &f, const Call &c, const uint8_t *record) {
  if (ValidKey(f, c.keyNumber) && KeyBufferFits(f, c, c.keyNumber))
    ExtractKeyValue(f.spec().keys[static_cast<std::size_t>(c.keyNumber)], record, static_cast<uint8_t *>(c.key));
}

// After a refused insert, inside its transaction: the unique key whose
// form is there already, in the file or earlier in the same transaction.
int ClashingKey(Storage &f, const KeyColumns &keys) {
  for (std::size_t i = 0; i < f.spec().keys.size(); ++i) {
    if (f.spec().keys[i].duplicates || !f.spec().keys[i].present() || keys.forms[i].empty()) continue;
    RowView row;
    if (f.SeekKey(i, Seek::Equal, keys.forms[i], 0, &row) == BSTATUS_SUCCESS) return static_cast<int>(i);
  }
  return -1;
}

// Inside the write transaction: the block's current record must still be
// the one it read, BSTATUS_CONFLICT when another block or process changed or
// deleted it since. Leaves the record's key columns as stored in *old.
int16_t StillAsRead(Storage &f, const Cursor &cur, KeyColumns *old) {
  int64_t ver = 0;
  if (const int16_t st = f.KeysAt(cur.pos, &ver, old)) return st;
  return ver == cur.ver ? int16_t{BSTATUS_SUCCESS} : int16_t{BSTATUS_CONFLICT};
}

}  // namespace

int16_t WriteChecks(const Handle &h, const Call &c) {
  if (h.readOnly) return BSTATUS_ACCESS_DENIED;
  if (c.data == nullptr || c.dataLength == nullptr) return BSTATUS_DATA_BUFFER;
  if (!h.file->spec().TakesLength(*c.dataLength)) return BSTATUS_DATA_BUFFER;
  return BSTATUS_SUCCESS;
}

bool PathGone(const Storage &f, const Cursor &cur) {
  if (cur.state == Cursor::State::None || cur.path < 0) return false;
  return !f.spec().HasKey(cur.path) || f.KeySince(static_cast<std::size_t>(cur.path)) > cur.since;
}

int16_t InsertRecord(Storage &f, uint8_t *record, std::size_t length, KeyColumns *keys, int64_t *pos, int *clash) {
  const FileSpec &spec = f.spec();
  const std::size_t n = spec.keys.size();
  *clash = -1;
  keys->forms.resize(n);
  keys->dups.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const KeyDef &key = spec.keys[i];
    keys->forms[i].clear();
    keys->dups[i] = 0;
    if (!key.present()) continue;
    if (key.IsAutoIncrement()) {
      const Segment &seg = key.segments[0];
      if (LoadSigned(record + seg.offset, seg.length) == 0) {
        int64_t value = 0;
        if (const int16_t st = NextAutoValue(f, i, &value)) return st;
        StoreSigned(record + seg.offset, seg.length, value);
      }
    }
    // A record its null key leaves out has no form there, nor a number.
    if (!NormaliseRecordKey(key, record, &keys->forms[i])) continue;
    if (key.duplicates) {
      if (const int16_t st = f.NextDuplicate(i, keys->forms[i], &keys->dups[i])) return st;
    }
  }
  const int16_t st = f.Insert(record, spec.StoredLength(record, length), keys, pos);
  if (st == BSTATUS_DUPLICATE_KEY) *clash = ClashingKey(f, *keys);
  return st;
}

int16_t InsertPathChecks(const Storage &f, const Call &c) {
  if (f.spec().KeyCount() == 0) return BSTATUS_SUCCESS;  // any key number: there is no path to take
  if (!ValidKey(f, c.keyNumber)) return BSTATUS_INVALID_KEY;
  if (!KeyBufferFits(f, c, c.keyNumber)) return BSTATUS_KEY_BUFFER;
  return BSTATUS_SUCCESS;
}

void PlaceInserted(Handle &h, const Call &c, const uint8_t *record, const KeyColumns &keys, int64_t pos) {
  Storage &f = *h.file;
  Inserted(h, pos);
  WriteKeyValue(f, c, record);
  Cursor &cur = h.cursor;
  cur.state = Cursor::State::Current;
  cur.pos = pos;
  cur.ver = 1;
  cur.since = f.Generation();
  if (!ValidKey(f, c.keyNumber)) {  // a file without keys: Step goes on from it
    cur.path = Cursor::kPhysical;
    cur.key.clear();
    cur.dup = 0;
    return;
  }
  cur.path = c.keyNumber;
  cur.key = keys.forms[static_cast<std::size_t>(c.keyNumber)];
  cur.dup = keys.dups[static_cast<std::size_t>(c.keyNumber)];
}

int16_t Insert(Handle &h, const Call &c) {
  if (const int16_t st = WriteChecks(h, c)) return st;
  Storage &f = *h.file;
  if (const int16_t st = InsertPathChecks(f, c)) return st;

  thread_local std::vector<uint8_t> record;
  thread_local KeyColumns keys;
  const auto *in = static_cast<const uint8_t *>(c.data);
  record.assign(in, in + *c.dataLength);

  WriteTxn txn(f);
  if (const int16_t st = txn.Begin()) return st;
  int64_t pos = 0;
  int clash = -1;
  if (const int16_t st = InsertRecord(f, record.data(), record.size(), &keys, &pos, &clash)) return st;
  if (const int16_t st = txn.Commit()) return st;

  std::memcpy(c.data, record.data(), record.size());  // assigned autoincrement values
  PlaceInserted(h, c, record.data(), keys, pos);
  return BSTATUS_SUCCESS;
}

namespace {

// Update and Delete of the current record, guarded against locking reads.
int16_t Guarded(Handle &h, bool deleting, const std::function<int16_t()> &write) {
  const int64_t pos = h.cursor.pos;
  if (const int16_t st = GuardWrite(h, pos)) return st;
  const int16_t st = write();
  WriteDone(h, pos, st == BSTATUS_SUCCESS, deleting);
  return st;
}

int16_t UpdateCurrent(Handle &h, const Call &c) {
  Cursor &cur = h.cursor;
  Storage &f = *h.file;
  const FileSpec &spec = f.spec();
  const std::size_t n = spec.keys.size();
  const auto *record = static_cast<const uint8_t *>(c.data);

  WriteTxn txn(f);
  if (const int16_t st = txn.Begin()) return st;
  thread_local KeyColumns old;
  if (const int16_t st = StillAsRead(f, cur, &old)) return st;

  thread_local KeyColumns keys;
  keys.forms.resize(n);
  keys.dups.resize(n);
  keys.unchanged = true;
  for (std::size_t i = 0; i < n; ++i) {
    keys.forms[i].clear();
    keys.dups[i] = 0;
    if (!spec.keys[i].present()) continue;
    // Into or out of a null key is a change of the key's value; from one
    // value the key leaves out to another is none.
    const bool in = NormaliseRecordKey(spec.keys[i], record, &keys.forms[i]);
    if (keys.forms[i] == old.forms[i]) {
      keys.dups[i] = old.dups[i];
    } else if (!spec.keys[i].modifiable) {
      return BSTATUS_MODIFIABLE;
    } else {
      keys.unchanged = false;
      keys.dups[i] = 0;
      if (in && spec.keys[i].duplicates) {
        if (const int16_t st = f.NextDuplicate(i, keys.forms[i], &keys.dups[i])) return st;
      }
    }
  }
  if (const int16_t st = f.Update(cur.pos, record, spec.StoredLength(record, *c.dataLength), &keys)) return st;
  if (const int16_t st = txn.Commit()) return st;

  cur.ver += 1;
  // Taken out of the key path, the block goes on from where the record stood.
  if (cur.path >= 0 && spec.HasKey(cur.path) && !keys.forms[static_cast<std::size_t>(cur.path)].empty()) {
    cur.key = keys.forms[static_cast<std::size_t>(cur.path)];
    cur.dup = keys.dups[static_cast<std::size_t>(cur.path)];
  }
  WriteKeyValue(f, c, record);
  return BSTATUS_SUCCESS;
}

int16_t DeleteCurrent(Handle &h) {
  Cursor &cur = h.cursor;
  Storage &f = *h.file;
  WriteTxn txn(f);
  if (const int16_t st = txn.Begin()) return st;
  thread_local KeyColumns old;
  if (const int16_t st = StillAsRead(f, cur, &old)) return st;
  if (const int16_t st = f.Delete(cur.pos)) return st;
  if (const int16_t st = txn.Commit()) return st;
  cur.state = Cursor::State::Between;  // Get Next and Previous go on from here
  return BSTATUS_SUCCESS;
}

}  // namespace

int16_t Update(Handle &h, const Call &c) {
  if (const int16_t st = WriteChecks(h, c)) return st;
  if (h.cursor.state != Cursor::State::Current) return BSTATUS_INVALID_POSITION;
  return Guarded(h, false, [&] { return UpdateCurrent(h, c); });
}

int16_t Delete(Handle &h, const Call &c) {
  (void)c;
  if (h.readOnly) return BSTATUS_ACCESS_DENIED;
  if (h.cursor.state != Cursor::State::Current) return BSTATUS_INVALID_POSITION;
  return Guarded(h, true, [&] { return DeleteCurrent(h); });
}

int16_t Read(Handle &h, const Call &c) {
  Storage &f = *h.file;
  if ((c.op == BOP_GET_NEXT || c.op == BOP_GET_PREVIOUS) && PathGone(f, h.cursor)) return BSTATUS_INVALID_POSITION;
  if (!ValidKey(f, c.keyNumber)) return BSTATUS_INVALID_KEY;
  if (!KeyBufferFits(f, c, c.keyNumber)) return BSTATUS_KEY_BUFFER;
  if (!c.keyOnly && !DataBufferFits(f, c)) return BSTATUS_DATA_BUFFER;
  const auto key = static_cast<std::size_t>(c.keyNumber);
  const KeyDef &def = f.spec().keys[key];
  const Cursor &cur = h.cursor;

  Seek how = Seek::First;
  int16_t notFound = BSTATUS_END_OF_FILE;
  bool bySought = true;
  switch (c.op) {
    case BOP_GET_EQUAL: how = Seek::Equal; notFound = BSTATUS_KEY_NOT_FOUND; break;
    case BOP_GET_NEXT: how = Seek::After; bySought = false; break;
    case BOP_GET_PREVIOUS: how = Seek::Before; bySought = false; break;
    case BOP_GET_GREATER: how = Seek::Greater; break;
    case BOP_GET_GE: how = Seek::GreaterOrEqual; break;
    case BOP_GET_LESS: how = Seek::Less; break;
    case BOP_GET_LE: how = Seek::LessOrEqual; break;
    case BOP_GET_FIRST: how = Seek::First; bySought = false; break;
    case BOP_GET_LAST: how = Seek::Last; bySought = false; break;
    default: return BSTATUS_INVALID_OPERATION;
  }
  const bool along = how == Seek::After || how == Seek::Before;
  if (along) {
    if (cur.state == Cursor::State::None || cur.path < 0) return BSTATUS_INVALID_POSITION;
    if (cur.path != c.keyNumber) return BSTATUS_DIFFERENT_KEY;
    // Read or inserted while its null key left it out: no place on the path.
    if (cur.key.empty()) return BSTATUS_INVALID_POSITION;
    int16_t st = 0;
    if (ReadAlong(h, c, how == Seek::After, &st)) return st;
  }

  thread_local std::string sought;
  if (bySought) NormaliseKeyValue(def, static_cast<const uint8_t *>(c.key), &sought);
  const std::string &form = along ? cur.key : sought;
  RowView row;
  int16_t st = f.SeekKey(key, how, form, along ? cur.dup : 0, &row);
  if (st == BSTATUS_END_OF_FILE) return notFound;
  if (st != BSTATUS_SUCCESS) return st;
  if (how == Seek::LessOrEqual && def.duplicates && row.keySize == sought.size() &&
      std::memcmp(row.key, sought.data(), sought.size()) == 0) {
    // Equal values exist: land on the first of them, as Get Equal would.
    st = f.SeekKey(key, Seek::Equal, sought, 0, &row);
  }
  return LandOnRead(h, st, row, c, c.keyNumber);
}

int16_t Step(Handle &h, const Call &c) {
  Storage &f = *h.file;
  if (!DataBufferFits(f, c)) return BSTATUS_DATA_BUFFER;
  Physical how = Physical::First;
  switch (c.op) {
    case BOP_STEP_FIRST: how = Physical::First; break;
    case BOP_STEP_LAST: how = Physical::Last; break;
    case BOP_STEP_NEXT: how = Physical::Next; break;
    case BOP_STEP_PREVIOUS: how = Physical::Previous; break;
    default: return BSTATUS_INVALID_OPERATION;
  }
  const bool relative = how == Physical::Next || how == Physical::Previous;
  if (relative && h.cursor.state == Cursor::State::None) return BSTATUS_INVALID_POSITION;
  RowView row;
  const int16_t st = f.Step(how, h.cursor.pos, &row);
  Call physical = c;
  physical.keyOnly = false;
  return LandOnRead(h, st, row, physical, Cursor::kPhysical);
}

int16_t GetPosition(Handle &h, const Call &c) {
  if (h.cursor.state != Cursor::State::Current) return BSTATUS_INVALID_POSITION;
  if (c.data == nullptr || c.dataLength == nullptr || *c.dataLength < 4) return BSTATUS_DATA_BUFFER;
  StoreLE32(static_cast<uint8_t *>(c.data), static_cast<uint32_t>(h.cursor.pos));
  *c.dataLength = 4;
  return BSTATUS_SUCCESS;
}

int16_t GetDirect(Handle &h, const Call &c) {
  Storage &f = *h.file;
  // Without keys any key number reads in physical order.
  const bool physical = f.spec().KeyCount() == 0;
  if (!physical && !ValidKey(f, c.keyNumber)) return BSTATUS_INVALID_KEY;
  if (!physical && !KeyBufferFits(f, c, c.keyNumber)) return BSTATUS_KEY_BUFFER;
  if (!DataBufferFits(f, c) || *c.dataLength < 4) return BSTATUS_DATA_BUFFER;
  const int path = physical ? Cursor::kPhysical : c.keyNumber;
  return ReadAt(h, c, LoadLE32(static_cast<const uint8_t *>(c.data)), path);
}

int16_t ReadAt(Handle &h, const Call &c, int64_t pos, int path) {
  RowView row;
  const int16_t st = h.file->AtPosition(pos, path, &row);
  Call full = c;
  full.keyOnly = false;
  return LandOnRead(h, st, row, full, path);
}

int16_t Stat(Handle &h, const Call &c) {
  Storage &f = *h.file;
  const FileSpec &spec = f.spec();
  if (c.data == nullptr || c.dataLength == nullptr || *c.dataLength < spec.raw.size())
    return BSTATUS_DATA_BUFFER;
  std::string out = spec.raw;
  auto *p = reinterpret_cast<uint8_t *>(out.data());
  int64_t records = 0;
  if (const int16_t st = f.Count(-1, &records)) return st;
  StoreLE32(p + BSPEC_RECORD_COUNT, static_cast<uint32_t>(records));
  std::size_t at = BSPEC_FILE_SIZE;
  for (std::size_t k = 0; k < spec.keys.size(); ++k) {
    if (!spec.keys[k].present()) continue;
    int64_t distinct = 0;
    if (const int16_t st = f.Count(static_cast<int>(k), &distinct)) return st;
    for (std::size_t seg = 0; seg < spec.keys[k].segments.size(); ++seg, at += BSPEC_SEGMENT_SIZE)
      StoreLE32(p + at + BSEG_DISTINCT, static_cast<uint32_t>(distinct));
  }
  std::memcpy(c.data, out.data(), out.size());
  *c.dataLength = static_cast<uint32_t>(out.size());
  return BSTATUS_SUCCESS;
}

}  // namespace korvo::recmgr
