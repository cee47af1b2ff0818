/*
 * Carries out a block's operations on one file, whose records sit in an SQLite table with the
 * normalised form and duplicate number of each key beside them. Reads choose a statement, step it
 * and end in LandOn, which fills the caller's buffers and moves the block's cursor. Get Next and
 * Get Previous try ReadAlong first, which serves them from a run of rows kept in the block's
 * ReadAhead. Insert, Update and Delete work inside a WriteTxn and touch the cursor only after the
 * commit, so a failed call leaves the block where it was. Update and Delete need a cursor in state
 * Current and compare its version with the stored one before they write.
 */
#include "engine.h"

#include <korvo/btrcall.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bytes.h"
#include "keys.h"
#include "sqlite_status.h"

namespace korvo::recmgr {
namespace {

bool ValidKey(const File &f, int keyNumber) {
  return keyNumber >= 0 && static_cast<std::size_t>(keyNumber) < f.spec().keys.size();
}

// The key buffer can take the whole key value of `keyNumber`.
bool KeyBufferFits(const File &f, const Call &c, int keyNumber) {
  // The key number indexes the key list unchecked, so ValidKey must have accepted it first.
  return c.key != nullptr && c.keyLength >= f.spec().keys[static_cast<std::size_t>(keyNumber)].length;
}

// The data buffer can take a whole record.
bool DataBufferFits(const File &f, const Call &c) {
  return c.data != nullptr && c.dataLength != nullptr && *c.dataLength >= f.spec().recordLength;
}

// SQLITE_STATIC makes SQLite keep the pointer instead of copying, so `v` must stay alive and
// unchanged until the statement has been stepped for the last time.
void BindBlob(sqlite3_stmt *s, int i, const std::string &v) {
  sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}

// The record of the row `s` stands on, or null when its size is not the
// record length (a damaged file).
const uint8_t *RowRecord(const File &f, sqlite3_stmt *s) {
  if (sqlite3_column_bytes(s, 2) != f.spec().recordLength) return nullptr;
  return static_cast<const uint8_t *>(sqlite3_column_blob(s, 2));
}

// A row to land on: its record and, on a key path, that key's form and
// duplicate number.
struct Row {
  // The pointers are borrowed, either from the current row of a statement or from the read-ahead
  // buffer. They hold only until that statement moves on or that buffer is refilled, so LandOn
  // copies everything it keeps.
  int64_t pos = 0;
  int64_t ver = 0;
  const uint8_t *record = nullptr;
  const void *key = nullptr;
  std::size_t keySize = 0;
  int64_t dup = 0;
};

// Makes `row` the block's current record on `path` and hands it to the caller.
int16_t LandOn(Handle &h, const Row &row, const Call &c, int path) {
  // The buffers are written without a check here: callers must have tested the data buffer, unless
  // keyOnly is set, and the key buffer when `path` is a key.
  const File &f = *h.file;
  if (!c.keyOnly) {
    std::memcpy(c.data, row.record, f.spec().recordLength);
    *c.dataLength = f.spec().recordLength;
  }
  Cursor &cur = h.cursor;
  if (path >= 0) {
    // The caller gets the key value as it stands in the record, while the cursor below keeps the
    // normalised form, which is what the Next and Prev statements are bound to.
    ExtractKeyValue(f.spec().keys[static_cast<std::size_t>(path)], row.record, static_cast<uint8_t *>(c.key));
    if (cur.key.size() == row.keySize) {
      std::memcpy(cur.key.data(), row.key, row.keySize);  // the usual case: no reallocation, no bookkeeping
    } else {
      cur.key.assign(static_cast<const char *>(row.key), row.keySize);
    }
    cur.dup = row.dup;
  } else {
    // A physical path has no key order to go on in, so the old key is dropped. Read refuses Get
    // Next and Get Previous while the path is negative.
    cur.key.clear();
    cur.dup = 0;
  }
  cur.state = Cursor::State::Current;
  cur.path = path;
  cur.pos = row.pos;
  cur.ver = row.ver;
  return BSTATUS_SUCCESS;
}

// Makes the row `s` stands on (pos, ver, data, then the key and duplicate
// number of `path` in columns keyCol and keyCol + 1) the block's current
// record, and hands it to the caller.
int16_t Land(Handle &h, sqlite3_stmt *s, const Call &c, int path, int keyCol) {
  Row row;
  // The size is checked before anything is copied, so a damaged row leaves both the cursor and the
  // caller's buffers as they were.
  row.record = RowRecord(*h.file, s);
  if (row.record == nullptr) return BSTATUS_IO_ERROR;
  row.pos = sqlite3_column_int64(s, 0);
  row.ver = sqlite3_column_int64(s, 1);
  if (path >= 0) {
    row.key = sqlite3_column_blob(s, keyCol);
    row.keySize = static_cast<std::size_t>(sqlite3_column_bytes(s, keyCol));
    row.dup = sqlite3_column_int64(s, keyCol + 1);
  }
  return LandOn(h, row, c, path);
}

// Hands out the next row the block read ahead.
int16_t TakeAhead(Handle &h, const Call &c) {
  ReadAhead &ra = h.ahead;
  const std::size_t recLen = h.file->spec().recordLength;
  // Each slot holds position, version and duplicate number at 8 bytes each, then the record, then
  // the key form. With a 100-byte record and a 10-byte key a slot takes 134 bytes, and the key
  // form starts at byte 124. The caller must have made sure that `next` is below `count`.
  const uint8_t *p = ra.rows.data() + ra.next++ * ra.rowSize;
  Row row;
  // Copied bytewise because a slot can start at any address, for instance at byte 134, where an
  // int64_t may not be read directly.
  std::memcpy(&row.pos, p, 8);
  std::memcpy(&row.ver, p + 8, 8);
  std::memcpy(&row.dup, p + 16, 8);
  row.record = p + 24;
  row.key = p + 24 + recLen;
  row.keySize = ra.rowSize - 24 - recLen;
  const int16_t st = LandOn(h, row, c, ra.path);
  // Remembers the row just handed out. ReadAlong goes on with the buffered rows only while the
  // cursor still stands on this position and version, so a call that moves the cursor elsewhere or
  // updates the record makes it read afresh.
  ra.anchorPos = h.cursor.pos;
  ra.anchorVer = h.cursor.ver;
  return st;
}

// Get Next / Get Previous from the rows read ahead, reading the next run of
// them when they are used up or no longer hold. Returns false, leaving
// *status alone, when the file gives no commit stamp: the caller then reads
// one row with a statement of its own.
bool ReadAlong(Handle &h, const Call &c, bool forward, int16_t *status) {
  File &f = *h.file;
  const Cursor &cur = h.cursor;
  ReadAhead &ra = h.ahead;
  // The buffered rows are the right ones only if the direction and path are the same, the cursor
  // is still on the row last handed out, and nothing has been committed since the stamp was taken.
  // After a Delete the state is Between, so the run is dropped as well.
  const bool holds = ra.count > 0 && ra.forward == forward && ra.path == cur.path &&
                     cur.state == Cursor::State::Current && cur.pos == ra.anchorPos && cur.ver == ra.anchorVer &&
                     f.StampCurrent(ra.stamp);
  if (holds && ra.next < ra.count) {
    *status = TakeAhead(h, c);
    return true;
  }
  // A caller that used up a whole run is walking the file: read more at once.
  ra.run = holds ? std::min(ra.run * 2, ReadAhead::kMaxRun) : ReadAhead::kFirstRun;
  // Emptied before anything can fail, so that an error return below never leaves old rows to be
  // handed out by the next call.
  ra.count = ra.next = 0;
  if (!f.TakeStamp(&ra.stamp)) return false;  // before the read: a commit in between shows as a change

  const auto key = static_cast<std::size_t>(cur.path);
  const KeyDef &def = f.spec().keys[key];
  const std::size_t recLen = f.spec().recordLength;
  ra.rowSize = 24 + recLen + def.length;
  // The byte limit can shorten the run, but a row larger than kMaxBytes still gets a run of one,
  // as a run of zero would look like the end of the file.
  const std::size_t run = std::max<std::size_t>(1, std::min(ra.run, ReadAhead::kMaxBytes / ra.rowSize));
  // The buffer only grows. It is laid out anew for each run, since the slot size depends on the
  // key of the path.
  if (ra.rows.size() < run * ra.rowSize) ra.rows.resize(run * ra.rowSize);

  int16_t st = 0;
  sqlite3_stmt *s = f.Key(forward ? KeyQuery::NextRun : KeyQuery::PrevRun, key, &st);
  if (s == nullptr) {
    *status = st;
    return true;
  }
  {
    StmtScope scope(s);
    BindBlob(s, 1, cur.key);
    // The run length is parameter 3 in both cases. For a key without duplicates the key form alone
    // fixes the place, and parameter 2 stays unbound.
    if (def.duplicates) sqlite3_bind_int64(s, 2, cur.dup);
    sqlite3_bind_int64(s, 3, static_cast<int64_t>(run));
    int rc = SQLITE_ROW;
    std::size_t n = 0;
    // The count is tested first, so a full run ends without one more step and leaves rc at
    // SQLITE_ROW. A run cut short by the end of the file leaves SQLITE_DONE. Both count as success
    // below.
    while (n < run && (rc = sqlite3_step(s)) == SQLITE_ROW) {
      // Through sqlite3_value: one API entry per column instead of two. The
      // values are unprotected, which is safe here: the connection is only
      // ever used under the engine's lock.
      sqlite3_value *data = sqlite3_column_value(s, 2), *form = sqlite3_column_value(s, 3);
      // These pointers die with the next step, which is why each row is copied into its slot
      // within the same pass.
      const void *rec = sqlite3_value_blob(data), *k = sqlite3_value_blob(form);
      if (sqlite3_value_bytes(data) != static_cast<int>(recLen) || sqlite3_value_bytes(form) != def.length) {
        rc = SQLITE_CORRUPT;  // a damaged file
        break;
      }
      uint8_t *p = ra.rows.data() + n++ * ra.rowSize;
      const int64_t pos = sqlite3_column_int64(s, 0), ver = sqlite3_column_int64(s, 1),
                    dup = def.duplicates ? sqlite3_column_int64(s, 4) : 0;
      std::memcpy(p, &pos, 8);
      std::memcpy(p + 8, &ver, 8);
      std::memcpy(p + 16, &dup, 8);
      std::memcpy(p + 24, rec, recLen);
      std::memcpy(p + 24 + recLen, k, def.length);
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      *status = rc == SQLITE_CORRUPT ? int16_t{BSTATUS_IO_ERROR} : StatusFromSqlite(rc);
      return true;
    }
    // Set only once the whole run has been read without an error, so a failed run counts as empty.
    ra.count = n;
  }
  // No row follows in this direction. The cursor has not moved, so the caller can turn round or
  // ask again.
  if (ra.count == 0) {
    *status = BSTATUS_END_OF_FILE;
    return true;
  }
  ra.forward = forward;
  ra.path = cur.path;
  *status = TakeAhead(h, c);
  return true;
}

// Runs a positioning statement and lands on its row; `notFound` when it has none.
int16_t StepAndLand(Handle &h, sqlite3_stmt *s, const Call &c, int path, int keyCol, int16_t notFound) {
  // Without a row, or on an error, neither the cursor nor the caller's buffers change.
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return Land(h, s, c, path, keyCol);
  if (rc == SQLITE_DONE) return notFound;
  return StatusFromSqlite(rc);
}

// Gives the number that places a new record after the present ones with the same key form: if the
// highest is 4, the result is 5. It must run in the same write transaction as the row it numbers,
// or two writers could be given the same number.
int16_t NextDup(File &f, std::size_t key, const std::string &form, int64_t *dup) {
  int16_t st = 0;
  sqlite3_stmt *s = f.Key(KeyQuery::MaxDup, key, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  BindBlob(s, 1, form);
  const int rc = sqlite3_step(s);
  // The statement has to give a row even when no record has this form, so SQLITE_DONE is not taken
  // as success here.
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  *dup = sqlite3_column_int64(s, 0) + 1;
  return BSTATUS_SUCCESS;
}

// Takes the value after the highest one stored, reading it from the record of the row that
// MaxValue finds. Only the first segment of the key is used. No row at all means an empty file,
// and the first value is then 1.
int16_t NextAutoValue(File &f, std::size_t key, int64_t *value) {
  const Segment &seg = f.spec().keys[key].segments[0];
  int16_t st = 0;
  sqlite3_stmt *s = f.Key(KeyQuery::MaxValue, key, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  const int rc = sqlite3_step(s);
  int64_t top = 0;
  if (rc == SQLITE_ROW) {
    // The size has to be right before the segment is read at its offset, or the load could run
    // past the end of a damaged record.
    if (sqlite3_column_bytes(s, 0) != f.spec().recordLength) return BSTATUS_IO_ERROR;
    top = LoadSigned(static_cast<const uint8_t *>(sqlite3_column_blob(s, 0)) + seg.offset, seg.length);
  } else if (rc != SQLITE_DONE) {
    return StatusFromSqlite(rc);
  }
  // Negative values do not count: with a highest value of -5, `top` becomes 0 and the next value
  // is 1.
  if (top < 0) top = 0;
  if (top >= MaxSigned(seg.length)) return BSTATUS_DUPLICATE_KEY;  // no value left
  *value = top + 1;
  return BSTATUS_SUCCESS;
}

// Checks, inside the write transaction, that the block's current record is
// still the one it read; returns 80 when another block or process changed
// or deleted it since.
int16_t CheckUnchanged(File &f, const Cursor &cur) {
  int16_t st = 0;
  sqlite3_stmt *s = f.Query(FileQuery::VerByPos, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  // A version of 3 in the cursor and 4 in the row means that the record was updated after this
  // block read it. A missing row gives the same status as a changed one.
  sqlite3_bind_int64(s, 1, cur.pos);
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return BSTATUS_CONFLICT;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  return sqlite3_column_int64(s, 0) == cur.ver ? int16_t{BSTATUS_SUCCESS} : int16_t{BSTATUS_CONFLICT};
}

// A write needs exactly one record length, unlike the reads, which accept a larger buffer.
int16_t WriteChecks(const Handle &h, const Call &c) {
  if (h.readOnly) return BSTATUS_ACCESS_DENIED;
  if (c.data == nullptr || c.dataLength == nullptr || *c.dataLength != h.file->spec().recordLength)
    return BSTATUS_DATA_BUFFER;
  return BSTATUS_SUCCESS;
}

// Skips the copy silently when the key number or buffer does not suit. Update calls this after its
// commit, when the change is already made and must not be reported as failed.
void WriteKeyValue(const File &f, const Call &c, const uint8_t *record) {
  if (ValidKey(f, c.keyNumber) && KeyBufferFits(f, c, c.keyNumber))
    ExtractKeyValue(f.spec().keys[static_cast<std::size_t>(c.keyNumber)], record, static_cast<uint8_t *>(c.key));
}

// SQLite names the column of the unique index that refused the record:
// "UNIQUE constraint failed: korvo_record.k<N>".
int ClashingKey(const File &f) {
  // The message belongs to the latest failed call on the connection, so this has to run straight
  // after the step, before any other statement does.
  const char *msg = sqlite3_errmsg(f.db());
  const char *at = msg != nullptr ? std::strstr(msg, "korvo_record.k") : nullptr;
  if (at == nullptr) return -1;
  // For "korvo_record.k3" this gives 3. The number is still checked against the file's keys before
  // it is used as an index.
  const int key = std::atoi(at + std::strlen("korvo_record.k"));
  return ValidKey(f, key) ? key : -1;
}

}  // namespace

// Works inside a write transaction that the caller has begun and must commit. `record` is changed
// in place where an autoincrement value is assigned, and `keys` receives the forms and duplicate
// numbers as stored. On any non-zero status the caller must not commit.
int16_t InsertRecord(File &f, uint8_t *record, KeyForms *keys, int64_t *pos) {
  const FileSpec &spec = f.spec();
  const std::size_t n = spec.keys.size();
  keys->forms.resize(n);
  keys->dups.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const KeyDef &key = spec.keys[i];
    if (key.IsAutoIncrement()) {
      const Segment &seg = key.segments[0];
      // Zero asks for the next value; any other value is stored as the caller gave it. The new
      // value goes into the record before the key form is made from it, so that the record and
      // this key agree.
      if (LoadSigned(record + seg.offset, seg.length) == 0) {
        int64_t value = 0;
        if (const int16_t st = NextAutoValue(f, i, &value)) return st;
        StoreSigned(record + seg.offset, seg.length, value);
      }
    }
    NormaliseRecordKey(key, record, &keys->forms[i]);
    keys->dups[i] = 0;
    if (key.duplicates) {
      if (const int16_t st = NextDup(f, i, keys->forms[i], &keys->dups[i])) return st;
    }
  }
  int16_t st = 0;
  sqlite3_stmt *s = f.Query(FileQuery::Insert, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  // Parameter 1 is the record, and key i takes parameters 2 + 2i and 3 + 2i: key 0 has 2 and 3,
  // key 1 has 4 and 5.
  sqlite3_bind_blob(s, 1, record, spec.recordLength, SQLITE_STATIC);
  for (std::size_t i = 0; i < n; ++i) {
    BindBlob(s, static_cast<int>(2 + 2 * i), keys->forms[i]);
    sqlite3_bind_int64(s, static_cast<int>(3 + 2 * i), keys->dups[i]);
  }
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) {
    // The low byte is the primary result code. SQLITE_CONSTRAINT_UNIQUE, 2067, masks to 19, which
    // is SQLITE_CONSTRAINT. `clash` is written only when this step fails; other returns leave it
    // as it was.
    keys->clash = (rc & 0xff) == SQLITE_CONSTRAINT ? ClashingKey(f) : -1;
    return StatusFromSqlite(rc);
  }
  *pos = sqlite3_last_insert_rowid(f.db());
  // The row is already in the table at this point, and it is the missing commit that keeps it out
  // of the file.
  if (*pos > int64_t{UINT32_MAX}) return BSTATUS_IO_ERROR;  // positions are four bytes
  return BSTATUS_SUCCESS;
}

int16_t Insert(Handle &h, const Call &c) {
  if (const int16_t st = WriteChecks(h, c)) return st;
  File &f = *h.file;
  if (!ValidKey(f, c.keyNumber)) return BSTATUS_INVALID_KEY;
  if (!KeyBufferFits(f, c, c.keyNumber)) return BSTATUS_KEY_BUFFER;

  // Kept per thread so that repeated inserts reuse the memory. The record is a working copy: an
  // assigned autoincrement value reaches the caller's buffer only after the commit.
  thread_local std::vector<uint8_t> record;
  thread_local KeyForms keys;
  const auto *in = static_cast<const uint8_t *>(c.data);
  record.assign(in, in + f.spec().recordLength);

  // The numbers are worked out and used under one write transaction, so the maximum that NextDup
  // or NextAutoValue read is still the maximum when the row goes in.
  WriteTxn txn(f);
  if (const int16_t st = txn.Begin()) return st;
  int64_t pos = 0;
  if (const int16_t st = InsertRecord(f, record.data(), &keys, &pos)) return st;
  if (const int16_t st = txn.Commit()) return st;

  std::memcpy(c.data, record.data(), record.size());  // assigned autoincrement values
  WriteKeyValue(f, c, record.data());
  Cursor &cur = h.cursor;
  cur.state = Cursor::State::Current;
  cur.path = c.keyNumber;
  cur.pos = pos;
  // Relies on the version a newly inserted row starts with. If the two differed, the first Update
  // or Delete after an Insert would report a conflict.
  cur.ver = 1;
  cur.key = keys.forms[static_cast<std::size_t>(c.keyNumber)];
  cur.dup = keys.dups[static_cast<std::size_t>(c.keyNumber)];
  return BSTATUS_SUCCESS;
}

int16_t Update(Handle &h, const Call &c) {
  if (const int16_t st = WriteChecks(h, c)) return st;
  Cursor &cur = h.cursor;
  // A record that this block has just deleted leaves the state at Between, so it cannot be
  // updated.
  if (cur.state != Cursor::State::Current) return BSTATUS_INVALID_POSITION;
  File &f = *h.file;
  const FileSpec &spec = f.spec();
  const std::size_t n = spec.keys.size();
  const auto *record = static_cast<const uint8_t *>(c.data);

  WriteTxn txn(f);
  if (const int16_t st = txn.Begin()) return st;
  // Comes after Begin, so no other writer can change the record between this check and the update.
  if (const int16_t st = CheckUnchanged(f, cur)) return st;

  thread_local KeyForms keys;
  keys.forms.resize(n);
  keys.dups.resize(n);
  {
    int16_t st = 0;
    sqlite3_stmt *old = f.Query(FileQuery::ByPos, &st);
    if (old == nullptr) return st;
    StmtScope scope(old);
    sqlite3_bind_int64(old, 1, cur.pos);
    const int rc = sqlite3_step(old);
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? int16_t{BSTATUS_CONFLICT} : StatusFromSqlite(rc);
    for (std::size_t i = 0; i < n; ++i) {
      NormaliseRecordKey(spec.keys[i], record, &keys.forms[i]);
      // The row has pos, ver and data in columns 0 to 2, then two columns for each key: key 2 has
      // its form in column 7 and its duplicate number in column 8.
      const int col = static_cast<int>(3 + 2 * i);
      // The normalised forms are compared, not the record's bytes. Bytes that differ but give the
      // same form count as unchanged: the record keeps its place among its duplicates, and a key
      // that is not modifiable raises no error.
      const bool same = sqlite3_column_bytes(old, col) == static_cast<int>(keys.forms[i].size()) &&
                        std::memcmp(sqlite3_column_blob(old, col), keys.forms[i].data(), keys.forms[i].size()) == 0;
      if (same) {
        keys.dups[i] = sqlite3_column_int64(old, col + 1);
      } else if (!spec.keys[i].modifiable) {
        return BSTATUS_MODIFIABLE;
      } else {
        keys.dups[i] = -1;  // numbered below, once the old row's statement is done
      }
    }
  }
  // A changed key value puts the record behind those that already have the new value. Keys that
  // allow no duplicates take 0.
  for (std::size_t i = 0; i < n; ++i) {
    if (keys.dups[i] != -1) continue;
    keys.dups[i] = 0;
    if (spec.keys[i].duplicates) {
      if (const int16_t st = NextDup(f, i, keys.forms[i], &keys.dups[i])) return st;
    }
  }

  int16_t st = 0;
  sqlite3_stmt *s = f.Query(FileQuery::Update, &st);
  if (s == nullptr) return st;
  {
    StmtScope scope(s);
    sqlite3_bind_blob(s, 1, record, spec.recordLength, SQLITE_STATIC);
    for (std::size_t i = 0; i < n; ++i) {
      BindBlob(s, static_cast<int>(2 + 2 * i), keys.forms[i]);
      sqlite3_bind_int64(s, static_cast<int>(3 + 2 * i), keys.dups[i]);
    }
    // The position follows the key parameters: with three keys they end at 7 and the position is
    // parameter 8.
    sqlite3_bind_int64(s, static_cast<int>(2 + 2 * n), cur.pos);
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) return StatusFromSqlite(rc);
  }
  if (const int16_t cst = txn.Commit()) return cst;

  // Keeps in step with the version in the updated row, so the same block can update or delete the
  // record again without a conflict. It also differs from the read-ahead anchor now, which makes
  // the next Get Next read afresh.
  cur.ver += 1;
  if (cur.path >= 0) {
    // The cursor moves with the record to its new place on the path. If the key goes from 10 to
    // 50, Get Next gives what follows 50, not what follows 10.
    cur.key = keys.forms[static_cast<std::size_t>(cur.path)];
    cur.dup = keys.dups[static_cast<std::size_t>(cur.path)];
  }
  WriteKeyValue(f, c, record);
  return BSTATUS_SUCCESS;
}

int16_t Delete(Handle &h, const Call &c) {
  (void)c;
  if (h.readOnly) return BSTATUS_ACCESS_DENIED;
  Cursor &cur = h.cursor;
  if (cur.state != Cursor::State::Current) return BSTATUS_INVALID_POSITION;
  File &f = *h.file;
  WriteTxn txn(f);
  if (const int16_t st = txn.Begin()) return st;
  // As in Update, checked under the write transaction, so the row deleted is the version this
  // block read.
  if (const int16_t st = CheckUnchanged(f, cur)) return st;
  int16_t st = 0;
  sqlite3_stmt *s = f.Query(FileQuery::Delete, &st);
  if (s == nullptr) return st;
  {
    StmtScope scope(s);
    sqlite3_bind_int64(s, 1, cur.pos);
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) return StatusFromSqlite(rc);
  }
  if (const int16_t cst = txn.Commit()) return cst;
  // The key, duplicate number and position stay in the cursor, since the statements for the next
  // and previous record need only these values and not the row itself.
  cur.state = Cursor::State::Between;  // Get Next and Previous go on from here
  return BSTATUS_SUCCESS;
}

// `bySought` marks the operations that start from the key value in the caller's buffer; the others
// start from the cursor or from an end of the file.
int16_t Read(Handle &h, const Call &c) {
  File &f = *h.file;
  if (!ValidKey(f, c.keyNumber)) return BSTATUS_INVALID_KEY;
  if (!KeyBufferFits(f, c, c.keyNumber)) return BSTATUS_KEY_BUFFER;
  // A key-only read never touches the data buffer, so it may be missing then.
  if (!c.keyOnly && !DataBufferFits(f, c)) return BSTATUS_DATA_BUFFER;
  const auto key = static_cast<std::size_t>(c.keyNumber);
  const KeyDef &def = f.spec().keys[key];
  const Cursor &cur = h.cursor;

  KeyQuery q = KeyQuery::First;
  int16_t notFound = BSTATUS_END_OF_FILE;
  bool bySought = true;
  switch (c.op) {
    case BOP_GET_EQUAL: q = KeyQuery::Equal; notFound = BSTATUS_KEY_NOT_FOUND; break;
    case BOP_GET_NEXT: q = KeyQuery::Next; bySought = false; break;
    case BOP_GET_PREVIOUS: q = KeyQuery::Prev; bySought = false; break;
    case BOP_GET_GREATER: q = KeyQuery::Greater; break;
    case BOP_GET_GE: q = KeyQuery::GreaterOrEqual; break;
    case BOP_GET_LESS: q = KeyQuery::Less; break;
    case BOP_GET_LE: q = KeyQuery::LessOrEqual; break;
    case BOP_GET_FIRST: q = KeyQuery::First; bySought = false; break;
    case BOP_GET_LAST: q = KeyQuery::Last; bySought = false; break;
    default: return BSTATUS_INVALID_OPERATION;
  }
  if (q == KeyQuery::Next || q == KeyQuery::Prev) {
    if (cur.state == Cursor::State::None || cur.path < 0) return BSTATUS_INVALID_POSITION;
    // The cursor holds the key form of its own path only, which gives no place in the order of
    // another key.
    if (cur.path != c.keyNumber) return BSTATUS_DIFFERENT_KEY;
    int16_t st = 0;
    // False means that no commit stamp was to be had; the single-row statement below then does the
    // same move.
    if (ReadAlong(h, c, q == KeyQuery::Next, &st)) return st;
  }

  thread_local std::string sought;
  // Must be done before landing, because LandOn overwrites the caller's key buffer with the key of
  // the record found.
  if (bySought) NormaliseKeyValue(def, static_cast<const uint8_t *>(c.key), &sought);

  int16_t st = 0;
  sqlite3_stmt *s = f.Key(q, key, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  if (bySought) {
    BindBlob(s, 1, sought);
  } else if (q == KeyQuery::Next || q == KeyQuery::Prev) {
    BindBlob(s, 1, cur.key);
    if (def.duplicates) sqlite3_bind_int64(s, 2, cur.dup);
  }
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return notFound;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  // The row found may be any of several equal ones. A seek for 25 that meets 20 has a different
  // form and lands as it is, while a seek for 20 that meets 20 goes through the Equal statement.
  if (q == KeyQuery::LessOrEqual && def.duplicates &&
      sqlite3_column_bytes(s, 3) == static_cast<int>(sought.size()) &&
      std::memcmp(sqlite3_column_blob(s, 3), sought.data(), sought.size()) == 0) {
    // Equal values exist: land on the first of them, as Get Equal would.
    sqlite3_reset(s);
    sqlite3_stmt *eq = f.Key(KeyQuery::Equal, key, &st);
    if (eq == nullptr) return st;
    StmtScope eqScope(eq);
    BindBlob(eq, 1, sought);
    return StepAndLand(h, eq, c, c.keyNumber, 3, BSTATUS_END_OF_FILE);
  }
  return Land(h, s, c, c.keyNumber, 3);
}

int16_t Step(Handle &h, const Call &c) {
  File &f = *h.file;
  if (!DataBufferFits(f, c)) return BSTATUS_DATA_BUFFER;
  FileQuery q = FileQuery::StepFirst;
  switch (c.op) {
    case BOP_STEP_FIRST: q = FileQuery::StepFirst; break;
    case BOP_STEP_LAST: q = FileQuery::StepLast; break;
    case BOP_STEP_NEXT: q = FileQuery::StepNext; break;
    case BOP_STEP_PREVIOUS: q = FileQuery::StepPrev; break;
    default: return BSTATUS_INVALID_OPERATION;
  }
  const bool relative = q == FileQuery::StepNext || q == FileQuery::StepPrev;
  // Only the position is needed, so a step can follow a keyed read or a Delete, whatever the path
  // was.
  if (relative && h.cursor.state == Cursor::State::None) return BSTATUS_INVALID_POSITION;
  int16_t st = 0;
  sqlite3_stmt *s = f.Query(q, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  if (relative) sqlite3_bind_int64(s, 1, h.cursor.pos);
  Call physical = c;
  // A step delivers the record whatever the caller's keyOnly says, which is why the data buffer
  // was checked without regard to it.
  physical.keyOnly = false;
  return StepAndLand(h, s, physical, Cursor::kPhysical, 0, BSTATUS_END_OF_FILE);
}

int16_t GetPosition(Handle &h, const Call &c) {
  if (h.cursor.state != Cursor::State::Current) return BSTATUS_INVALID_POSITION;
  if (c.data == nullptr || c.dataLength == nullptr || *c.dataLength < 4) return BSTATUS_DATA_BUFFER;
  // The cast loses nothing, since InsertRecord refuses positions above UINT32_MAX.
  StoreLE32(static_cast<uint8_t *>(c.data), static_cast<uint32_t>(h.cursor.pos));
  *c.dataLength = 4;
  return BSTATUS_SUCCESS;
}

int16_t GetDirect(Handle &h, const Call &c) {
  File &f = *h.file;
  if (!ValidKey(f, c.keyNumber)) return BSTATUS_INVALID_KEY;
  if (!KeyBufferFits(f, c, c.keyNumber)) return BSTATUS_KEY_BUFFER;
  // The buffer brings in the four-byte position and takes out the record, so it must hold both
  // sizes, even when a record is shorter than four bytes.
  if (!DataBufferFits(f, c) || *c.dataLength < 4) return BSTATUS_DATA_BUFFER;
  // Read out first, as landing overwrites these bytes with the record.
  const uint32_t pos = LoadLE32(static_cast<const uint8_t *>(c.data));
  int16_t st = 0;
  sqlite3_stmt *s = f.Query(FileQuery::ByPos, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int64(s, 1, pos);
  Call full = c;
  full.keyOnly = false;
  // The chosen key's form and duplicate number come from the same row, columns 7 and 8 for key 2,
  // so the block lands on that key's path and Get Next can go on from there.
  return StepAndLand(h, s, full, c.keyNumber, 3 + 2 * c.keyNumber, BSTATUS_INVALID_DATA_ACCESS);
}

// Fills a copy of the stored specification with current counts and hands it out only when all of
// them succeeded. The cursor is not moved.
int16_t Stat(Handle &h, const Call &c) {
  File &f = *h.file;
  const FileSpec &spec = f.spec();
  if (c.data == nullptr || c.dataLength == nullptr || *c.dataLength < spec.raw.size())
    return BSTATUS_DATA_BUFFER;
  auto count = [&](sqlite3_stmt *s, int64_t *out) -> int16_t {
    StmtScope scope(s);
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
    *out = sqlite3_column_int64(s, 0);
    return BSTATUS_SUCCESS;
  };
  std::string out = spec.raw;
  auto *p = reinterpret_cast<uint8_t *>(out.data());
  int16_t st = 0;
  int64_t records = 0;
  sqlite3_stmt *s = f.Query(FileQuery::RecordCount, &st);
  if (s == nullptr) return st;
  if ((st = count(s, &records))) return st;
  StoreLE32(p + 6, static_cast<uint32_t>(records));
  // `at` runs on across the keys, as the segments of all keys lie in one row after the file part.
  // Each segment of a key gets the same distinct count: a first key with two segments fills two
  // entries, and the second key starts at the third.
  std::size_t at = BSPEC_FILE_SIZE;
  for (std::size_t k = 0; k < spec.keys.size(); ++k) {
    int64_t distinct = 0;
    s = f.Key(KeyQuery::Distinct, k, &st);
    if (s == nullptr) return st;
    if ((st = count(s, &distinct))) return st;
    for (std::size_t seg = 0; seg < spec.keys[k].segments.size(); ++seg, at += BSPEC_SEGMENT_SIZE)
      StoreLE32(p + at + 6, static_cast<uint32_t>(distinct));
  }
  std::memcpy(c.data, out.data(), out.size());
  *c.dataLength = static_cast<uint32_t>(out.size());
  return BSTATUS_SUCCESS;
}

}  // namespace korvo::recmgr
