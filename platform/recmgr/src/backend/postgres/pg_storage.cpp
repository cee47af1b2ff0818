#include "backend/postgres/pg_storage.h"

#include "layout/record_codec.h"

#include <korvo/btrcall.h>

#include <algorithm>
#include <cstring>

#include "layout/filespec.h"

namespace korvo::recmgr::pg {
namespace {

const char *KeyQueryName(KeyQuery q) {
  static const char *kNames[] = {"first", "last", "after", "before", "eq", "gt", "ge", "lt", "le",
                                 "arun", "brun", "maxdup", "distinct", "maxval", "atrank", "rbefore"};
  return kNames[static_cast<std::size_t>(q)];
}

const char *FileQueryName(FileQuery q) {
  static const char *kNames[] = {"bypos", "byposl", "sfirst", "slast", "snext", "sprev", "ins", "upd", "del",
                                 "count", "toolget", "toolset", "snextrun", "sprevrun", "atrank", "rbefore"};
  return kNames[static_cast<std::size_t>(q)];
}

}  // namespace

int16_t LookUp(Connection &c, const std::string &file, CatalogEntry *out) {
  Params p;
  p.Bytes(file);
  Result r;
  if (const int16_t st = c.Run("korvo_lookup",
                               "SELECT id, format, spec, keys, keys_version, owner FROM korvo.files WHERE name = $1",
                               {kBytea},
                               p, &r)) {
    if (st != BSTATUS_SERVER_ERROR) return st;
    // No catalog in this database yet: no file either.
    Params none;
    Result exists;
    if (c.Run("korvo_catalog", "SELECT to_regclass('korvo.files') IS NOT NULL", {}, none, &exists) == 0 &&
        exists.rows() == 1 && exists.Length(0, 0) == 1 && exists.Bytes(0, 0)[0] == 0)
      return BSTATUS_FILE_NOT_FOUND;
    return st;
  }
  if (r.rows() == 0) return BSTATUS_FILE_NOT_FOUND;
  out->id = r.Int(0, 0);
  out->format = r.Text(0, 1);
  out->spec = r.Text(0, 2);
  out->keys = r.Text(0, 3);
  out->keysVersion = r.Int(0, 4);
  out->owner = PQgetisnull(r.get(), 0, 5) ? std::string() : r.Text(0, 5);
  return BSTATUS_SUCCESS;
}

int16_t PgStorage::Open(const std::shared_ptr<Connection> &c, const std::string &file, std::unique_ptr<PgStorage> *out) {
  CatalogEntry e;
  if (const int16_t st = LookUp(*c, file, &e)) return st;
  if (e.format != kFormat) return BSTATUS_NOT_OUR_FILE;
  std::unique_ptr<PgStorage> f(new PgStorage);
  f->conn_ = c;
  f->id_ = e.id;
  f->keysHeard_ = c->KeysHeard(e.id);  // a change of keys heard later reads them again
  if (const int16_t st = ParseStoredSpec(e.spec, e.keys, &f->spec_)) return st;
  if (!f->owner_.Decode(e.owner, false)) return BSTATUS_IO_ERROR;  // damaged or tampered
  f->SetKeysVersion(e.keysVersion);
  // The session's role may read but not write: opened read-only, as a file
  // on disk this account may not write.
  Params none;
  Result w;
  const auto yes = [&w](int col) { return w.rows() == 1 && w.Length(0, col) == 1 && w.Bytes(0, col)[0] == 1; };
  if (const int16_t st = c->Run(f->prefix_ + "writable",
                                "SELECT has_table_privilege('" + RecordTable(e.id) +
                                    "', 'INSERT, UPDATE, DELETE'), to_regclass('" + CommitsTable(e.id) +
                                    "') IS NOT NULL AND to_regclass('" + DupSequence(e.id) + "') IS NOT NULL",
                                {}, none, &w))
    return st == BSTATUS_SERVER_ERROR ? int16_t{BSTATUS_IO_ERROR} : st;  // the record table is gone: damage
  f->writable_ = yes(0);
  if (!yes(1)) {
    // A file an earlier program made gains the count and the duplicate
    // numbers that writers share now; every read counts on the first. A
    // role that may not make them cannot use the file before one that may.
    if (!f->writable_) return BSTATUS_ACCESS_DENIED;
    if (const int16_t st = c->Simple(CompleteFileSql(e.id))) return st;
  }
  if (f->writable_ && !c->inTransaction()) {
    // The counts of sessions that are gone, folded: their rows stay few.
    Result folded;
    if (const int16_t st = c->Run(f->prefix_ + "fold", FoldCountsSql(e.id), {}, none, &folded)) return st;
  }
  // Every statement must find its table and columns as Create made them.
  Result probe;
  Params pos;
  pos.Int(0);
  if (const int16_t st = f->RunFile(FileQuery::ByPos, pos, &probe))
    return st == BSTATUS_SERVER_ERROR ? int16_t{BSTATUS_IO_ERROR} : st;
  *out = std::move(f);
  return BSTATUS_SUCCESS;
}

void PgStorage::SetKeysVersion(int64_t version) {
  keysVersion_ = version;
  // Statements of other keys are other statements.
  prefix_ = "f" + std::to_string(id_) + "v" + std::to_string(version) + "_";
}

int16_t PgStorage::Checked(int16_t status) {
  // A statement the server refused may have met the columns of a key that
  // another session dropped: the keys are read again before the next call.
  if (status == BSTATUS_SERVER_ERROR) suspect_ = true;
  return status;
}

std::string PgStorage::KeyStatement(KeyQuery q, std::size_t key) const {
  return prefix_ + KeyQueryName(q) + std::to_string(key);
}

void PgStorage::RunParams(const std::string &form, int64_t dup, std::size_t max, Params *p) {
  p->Bytes(form);
  p->Int(dup);
  p->Int(static_cast<int64_t>(max));
}

void PgStorage::DropReadAhead() {
  stepRun_.Drop();
  ahead_ = RunAhead{};
}

int16_t PgStorage::RunKey(KeyQuery q, std::size_t key, const Params &p, Result *out) {
  return Checked(conn_->Run(KeyStatement(q, key), KeySql(id_, spec_, q, key), KeyTypes(), p, out));
}

int16_t PgStorage::RunFile(FileQuery q, const Params &p, Result *out) {
  return Checked(conn_->Run(prefix_ + FileQueryName(q), FileSql(id_, spec_, q), FileTypes(spec_, q), p, out));
}

int16_t PgStorage::TakeRow(const Result &r, int row, int formCol, RowView *out) {
  const uint8_t *rec = nullptr;
  std::size_t recLen = 0;
  if (!Unpacked(r, row, kData, &rec, &recLen)) return BSTATUS_IO_ERROR;  // damaged
  FormCell form;
  if (formCol >= 0) form = {r.Bytes(row, formCol), r.Length(row, formCol), r.Int(row, formCol + 1)};
  rows_.Take(r.Int(row, kPos), r.Int(row, kVer), rec, recLen, formCol >= 0 ? &form : nullptr, out);
  return BSTATUS_SUCCESS;
}

int16_t PgStorage::SeekKey(std::size_t key, Seek how, const std::string &form, int64_t dup, RowView *out) {
  // The first queries are the seeks, in Seek's order.
  static_assert(static_cast<int>(KeyQuery::LessOrEqual) == static_cast<int>(Seek::LessOrEqual));
  const auto q = static_cast<KeyQuery>(how);
  Params p;
  p.Bytes(form);
  p.Int(dup);
  p.Int(1);
  Result r;
  if (const int16_t st = RunKey(q, key, p, &r)) return st;
  if (r.rows() == 0) return BSTATUS_END_OF_FILE;
  return TakeRow(r, 0, kForm, out);
}

int16_t PgStorage::ReadRun(std::size_t key, bool forward, const std::string &form, int64_t dup, std::size_t max,
                           RunRows *run, std::size_t *count) {
  *count = 0;
  run->kept.reset();
  std::vector<uint8_t> *rows = &run->own;
  const KeyDef &def = spec_.keys[key];
  const std::size_t rowSize = RunRowSize(spec_, key);
  Result r;
  auto sent = std::chrono::steady_clock::now();  // the statement's snapshot is no older
  std::size_t limit = max;                        // the rows its statement could give
  if (!RunSentAhead(key, forward, form, dup, &r, &sent, &limit)) {
    Params p;
    RunParams(form, dup, max, &p);
    if (const int16_t st = RunKey(forward ? KeyQuery::AfterRun : KeyQuery::BeforeRun, key, p, &r)) return st;
  }
  const auto n = std::min(static_cast<std::size_t>(r.rows()), max);
  if (n > 0) runs_[stampTag_ % runs_.size()] = RunCount{stampTag_, r.Int(0, kCommits), sent};
  if (rows->size() < n * rowSize) rows->resize(n * rowSize);
  for (std::size_t i = 0; i < n; ++i) {
    const int row = static_cast<int>(i);
    const uint8_t *rec = nullptr;
    std::size_t length = 0;
    if (!Unpacked(r, row, kData, &rec, &length) || r.Length(row, kForm) != def.formLength) return BSTATUS_IO_ERROR;
    const RowHeader head{r.Int8(row, kPos), r.Int8(row, kVer), r.Int8(row, kDup), static_cast<int64_t>(length)};
    PutRunRow(rows->data() + i * rowSize, spec_, key, head, rec, r.Bytes(row, kForm));
  }
  *count = n;
  // A whole run: the walk is likely to go on from its last row.
  if (n > 0 && static_cast<std::size_t>(r.rows()) == limit && !conn_->inTransaction()) {
    const int last = static_cast<int>(n - 1);
    SendRunAhead(key, forward, r.Bytes(last, kForm), def.formLength, r.Int8(last, kDup), max);
  }
  return BSTATUS_SUCCESS;
}

void PgStorage::SendRunAhead(std::size_t key, bool forward, const uint8_t *form, std::size_t formSize, int64_t dup,
                             std::size_t max) {
  RunAhead a;
  if (!Heard(&a.heard)) return;
  a.key = key;
  a.forward = forward;
  a.form.assign(reinterpret_cast<const char *>(form), formSize);
  a.dup = dup;
  a.max = max;
  a.keysVersion = keysVersion_;
  a.txn = conn_->transaction();
  Params p;
  RunParams(a.form, dup, max, &p);
  const KeyQuery q = forward ? KeyQuery::AfterRun : KeyQuery::BeforeRun;
  a.sent = std::chrono::steady_clock::now();
  if (!conn_->Send(KeyStatement(q, key), KeySql(id_, spec_, q, key), KeyTypes(), p, id_, kCommits, &a.tag)) return;
  ahead_ = std::move(a);
}

bool PgStorage::RunSentAhead(std::size_t key, bool forward, const std::string &form, int64_t dup, Result *out,
                             std::chrono::steady_clock::time_point *sent, std::size_t *limit) {
  if (ahead_.tag == 0) return false;
  const RunAhead a = std::move(ahead_);
  ahead_ = RunAhead{};
  if (!conn_->TakeRows(a.tag, out)) return false;
  CommitStamp now{};
  const bool same = a.key == key && a.forward == forward && a.dup == dup && a.form == form &&
                    a.keysVersion == keysVersion_ && a.txn == conn_->transaction() && !conn_->inTransaction() &&
                    Heard(&now) && std::equal(now.words, now.words + 3, a.heard.words);
  if (!same) return false;
  // Their statement's snapshot confirmed their count as they were sent;
  // without rows there is no count to ask about.
  auto confirmed = a.sent;
  if (out->rows() == 0) {
    if (std::chrono::steady_clock::now() - confirmed >= kNoticesTrusted) return false;
  } else if (!StillConfirmed(out->Int(0, kCommits), &confirmed)) {
    return false;
  }
  *sent = confirmed;
  *limit = a.max;
  return true;
}

int16_t PgStorage::Step(Physical how, int64_t pos, RowView *out) {
  if (how == Physical::Next || how == Physical::Previous) return StepRelative(how == Physical::Next, pos, out);
  // The steps stand in Physical's order.
  const auto q = static_cast<FileQuery>(static_cast<int>(FileQuery::StepFirst) + static_cast<int>(how));
  Params p;
  if (how == Physical::Next || how == Physical::Previous) p.Int(pos);
  Result r;
  if (const int16_t st = RunFile(q, p, &r)) return st;
  if (r.rows() == 0) return BSTATUS_END_OF_FILE;
  return TakeRow(r, 0, -1, out);
}

int16_t PgStorage::StepRelative(bool forward, int64_t pos, RowView *out) {
  StepRun &run = stepRun_;
  const std::size_t room = spec_.MaxRecord();
  std::size_t ahead = 0;
  if (run.After(forward, pos, &ahead) && StampCurrent(run.stamp)) {
    *out = run.Row(ahead, room);
    return BSTATUS_SUCCESS;
  }
  const std::size_t length = run.Restart(forward, pos, room);
  if (!TakeStamp(&run.stamp)) return BSTATUS_SESSION_LOST;
  Params p;
  p.Int(pos);
  p.Int(static_cast<int64_t>(length));
  Result r;
  const auto sent = std::chrono::steady_clock::now();
  if (const int16_t st = RunFile(forward ? FileQuery::StepNextRun : FileQuery::StepPrevRun, p, &r)) return st;
  const auto n = std::min(static_cast<std::size_t>(r.rows()), length);
  if (n == 0) return BSTATUS_END_OF_FILE;
  for (std::size_t i = 0; i < n; ++i) {
    const int row = static_cast<int>(i);
    const uint8_t *rec = nullptr;
    std::size_t bytes = 0;
    if (!Unpacked(r, row, kData, &rec, &bytes)) {
      run.Drop();
      return BSTATUS_IO_ERROR;  // damaged
    }
    run.Put(i, room, rec, bytes, r.Int8(row, kPos), r.Int8(row, kVer));
  }
  runs_[stampTag_ % runs_.size()] = RunCount{stampTag_, r.Int(0, kStepCommits), sent};
  *out = run.Row(0, room);
  return BSTATUS_SUCCESS;
}

int16_t PgStorage::AtPosition(int64_t pos, int key, RowView *out) {
  Params p;
  p.Int(pos);
  Result r;
  if (const int16_t st = RunFile(FileQuery::ByPos, p, &r)) return st;
  if (r.rows() == 0) return BSTATUS_INVALID_DATA_ACCESS;
  return TakeRow(r, 0, key >= 0 ? FormColumnAt(static_cast<std::size_t>(key)) : -1, out);
}

int16_t PgStorage::KeysAt(int64_t pos, int64_t *ver, KeyColumns *out) {
  Params p;
  p.Int(pos);
  Result r;
  // Inside a write the version read must stay the row's until the write
  // commits: other writers of the file go on beside it.
  const FileQuery q = stepOpen_ || writeOpen_ ? FileQuery::ByPosLocked : FileQuery::ByPos;
  if (const int16_t st = RunFile(q, p, &r)) return st;
  if (r.rows() == 0) return BSTATUS_CONFLICT;
  *ver = r.Int(0, kVer);
  TakeKeyColumns(
      spec_,
      [&](std::size_t i) {
        const int col = FormColumnAt(i);
        return FormCell{r.Bytes(0, col), r.Length(0, col), r.Int(0, col + 1)};
      },
      out);
  return BSTATUS_SUCCESS;
}

int16_t PgStorage::LastDuplicate(std::size_t key, const std::string &form, int64_t *dup) {
  Params p;
  p.Bytes(form);
  p.Int(0);
  p.Int(0);
  Result r;
  if (const int16_t st = RunKey(KeyQuery::MaxDup, key, p, &r)) return st;
  *dup = r.rows() == 1 ? r.Int(0, 0) : 0;
  return BSTATUS_SUCCESS;
}

int16_t PgStorage::NextDuplicate(std::size_t key, const std::string &form, int64_t *dup) {
  (void)key;
  (void)form;
  // Writers of a file do not take turns: the numbers come from the file's
  // sequence, each given once, rising in the order the rows are written;
  // the write's own statement draws it.
  *dup = kDrawnByWrite;
  return BSTATUS_SUCCESS;
}

int16_t PgStorage::HighestOf(std::size_t key, RowView *out) {
  if (stepOpen_ || writeOpen_) {
    // The next value is the highest one committed, plus one: inserts that
    // take it go one at a time, each until its transaction ends.
    Params lock;
    lock.Int4(kAutoClass);
    lock.Int4(static_cast<int32_t>(id_));
    Result locked;
    if (const int16_t st = conn_->Run("korvo_auto_lock", "SELECT pg_advisory_xact_lock($1, $2)", {kInt4, kInt4},
                                      lock, &locked))
      return st;
  }
  Params p;
  p.Bytes("", 0);
  p.Int(0);
  p.Int(0);
  Result r;
  if (const int16_t st = RunKey(KeyQuery::MaxValue, key, p, &r)) return st;
  *out = RowView{};
  if (r.rows() == 0) return BSTATUS_SUCCESS;
  const uint8_t *rec = nullptr;
  std::size_t length = 0;
  if (!Unpacked(r, 0, 0, &rec, &length)) return BSTATUS_IO_ERROR;
  rows_.TakeFixed(spec_, rec, out);
  return BSTATUS_SUCCESS;
}

int16_t PgStorage::Count(int key, int64_t *out) {
  Result r;
  int16_t st = 0;
  if (key < 0) {
    Params none;
    st = RunFile(FileQuery::RecordCount, none, &r);
  } else {
    Params p;
    p.Bytes("", 0);
    p.Int(0);
    p.Int(0);
    st = RunKey(KeyQuery::Distinct, static_cast<std::size_t>(key), p, &r);
  }
  if (st != 0) return st;
  *out = r.rows() == 1 ? r.Int(0, 0) : 0;
  return BSTATUS_SUCCESS;
}

int16_t PgStorage::RowAt(int key, int64_t rank, RowView *out) {
  Params p;
  Result r;
  int16_t st = 0;
  if (key < 0) {
    p.Int(rank);
    st = RunFile(FileQuery::AtRank, p, &r);
  } else {
    RunParams("", 0, static_cast<std::size_t>(rank), &p);
    st = RunKey(KeyQuery::AtRank, static_cast<std::size_t>(key), p, &r);
  }
  if (st != 0) return st;
  if (r.rows() == 0) return BSTATUS_END_OF_FILE;
  return TakeRow(r, 0, key < 0 ? -1 : kForm, out);
}

int16_t PgStorage::RowsBefore(int key, const std::string &form, int64_t dup, int64_t pos, int64_t *out) {
  Params p;
  Result r;
  int16_t st = 0;
  if (key < 0) {
    p.Int(pos);
    st = RunFile(FileQuery::RowsBefore, p, &r);
  } else {
    RunParams(form, dup, 0, &p);
    st = RunKey(KeyQuery::RowsBefore, static_cast<std::size_t>(key), p, &r);
  }
  if (st != 0) return st;
  *out = r.rows() == 1 ? r.Int(0, 0) : 0;
  return BSTATUS_SUCCESS;
}

int16_t PgStorage::LockForWrite(bool alone) {
  // Writes outside a transaction and concurrent transactions share the
  // file: what they must not both change is a record, and the record's
  // lock and row keep them apart; the duplicate numbers and positions they
  // take come from sequences. Exclusive transactions and changes of keys
  // hold the file alone. The wait is the connection's lock_timeout; past
  // it BSTATUS_FILE_IN_USE.
  // The lock goes in the same round trip as the statement after it, which
  // the server runs once the lock is granted.
  conn_->Defer(WriteLockSql(id_, alone));
  // Under the lock, in a snapshot of its own: the count of write
  // transactions goes up with the commit, the keys it writes must be the
  // file's, and the server transaction's id tells after a lost connection
  // whether its COMMIT was done.
  Params id;
  id.Int(id_);
  Result r;
  if (const int16_t st = conn_->Run(prefix_ + "wstart", WriteStartSql(id_), {kInt8}, id, &r)) return st;
  conn_->Announce(id_);
  if (r.rows() != 1) return BSTATUS_IO_ERROR;  // the catalog lost the file
  conn_->NoteTransactionId(r.Int(0, 1));
  if (r.Int(0, 0) == keysVersion_) return BSTATUS_SUCCESS;
  if (const int16_t st = ReloadSpec()) return st;
  return kKeysChanged;
}

void PgStorage::OpenSavepoint(const std::string &name) { conn_->Defer("SAVEPOINT " + name); }

void PgStorage::ReleaseSavepoint(const std::string &name) {
  // Released before anything was sent inside it: it never was.
  if (!conn_->Undefer("SAVEPOINT " + name)) conn_->Defer("RELEASE " + name);
}

void PgStorage::UndoSavepoint(const std::string &name) {
  if (!conn_->inTransaction() || conn_->Undefer("SAVEPOINT " + name)) return;
  if (conn_->Simple("ROLLBACK TO " + name) == 0) conn_->Defer("RELEASE " + name);
}

int16_t PgStorage::Begin() { return BeginWrite(false); }

int16_t PgStorage::BeginWrite(bool alone) {
  if (!writable_) return BSTATUS_ACCESS_DENIED;
  if (conn_->lost()) return BSTATUS_SESSION_LOST;
  if (held_ && !held()) return BSTATUS_TRANSACTION;  // the server transaction ended under it
  if (held() || conn_->inTransaction()) {
    // One call's change inside the process's transaction (or a tool's write
    // beside it): a failure takes back only itself.
    OpenSavepoint(kStep);
    stepOpen_ = true;
    if (!held()) {
      if (const int16_t st = LockForWrite(alone)) {
        Rollback();
        return st;
      }
    }
    return BSTATUS_SUCCESS;
  }
  if (const int16_t st = conn_->BeginTransaction()) return st;
  writeOpen_ = true;
  if (const int16_t st = LockForWrite(alone)) {
    Rollback();
    return st;
  }
  return BSTATUS_SUCCESS;
}

int16_t PgStorage::Commit() {
  if (stepOpen_) {
    stepOpen_ = false;
    ReleaseSavepoint(kStep);
    return BSTATUS_SUCCESS;
  }
  if (!writeOpen_) return BSTATUS_TRANSACTION;
  writeOpen_ = false;
  return conn_->CommitTransaction();
}

void PgStorage::Rollback() {
  stepRun_.Drop();  // it may hold rows of the writes undone inside the process's transaction
  if (stepOpen_) {
    stepOpen_ = false;
    UndoSavepoint(kStep);
    return;
  }
  if (writeOpen_) {
    writeOpen_ = false;
    conn_->RollbackTransaction();
  }
}

bool PgStorage::Unpacked(const Result &r, int row, int col, const uint8_t **record, std::size_t *length) {
  return rows_.Unpack(spec_, r.Bytes(row, col), r.Length(row, col), record, length);
}

void PgStorage::BindKeys(Params &p, const uint8_t *record, std::size_t length, const KeyColumns &keys) {
  const StoredBytes stored = rows_.Pack(spec_, record, length);
  p.Bytes(stored.data, stored.size);
  for (std::size_t i = 0; i < spec_.keys.size(); ++i) {
    p.Form(keys.forms[i]);
    p.Int(keys.dups[i]);
  }
}

void PgStorage::TakeDups(const Result &r, int col, KeyColumns *keys) const {
  if (r.rows() != 1) return;
  for (std::size_t i = 0; i < spec_.keys.size(); ++i) {
    if (spec_.keys[i].present() && spec_.keys[i].duplicates) keys->dups[i] = r.Int(0, col++);
  }
}

int16_t PgStorage::Insert(const uint8_t *record, std::size_t length, KeyColumns *keys, int64_t *pos) {
  DropReadAhead();
  Params p;
  BindKeys(p, record, length, *keys);
  Result r;
  if (const int16_t st = RunFile(FileQuery::Insert, p, &r)) return st;
  if (r.rows() == 0) return BSTATUS_DUPLICATE_KEY;  // ON CONFLICT DO NOTHING
  if (r.rows() != 1) return BSTATUS_IO_ERROR;
  *pos = r.Int(0, 0);
  TakeDups(r, 1, keys);
  return BSTATUS_SUCCESS;
}

int16_t PgStorage::Update(int64_t pos, const uint8_t *record, std::size_t length, KeyColumns *keys) {
  DropReadAhead();
  Params p;
  BindKeys(p, record, length, *keys);
  p.Int(pos);
  Result r;
  if (const int16_t st = RunFile(FileQuery::Update, p, &r)) return st;
  TakeDups(r, 0, keys);
  return BSTATUS_SUCCESS;
}

int16_t PgStorage::Delete(int64_t pos) {
  DropReadAhead();
  Params p;
  p.Int(pos);
  Result r;
  return RunFile(FileQuery::Delete, p, &r);
}

int16_t PgStorage::Hold() { return HoldWrites(true); }

int16_t PgStorage::HoldRows() { return HoldWrites(false); }

int16_t PgStorage::HoldWrites(bool alone) {
  if (held()) return BSTATUS_SUCCESS;
  if (!writable_) return BSTATUS_ACCESS_DENIED;
  if (conn_->lost()) return BSTATUS_SESSION_LOST;
  const bool joins = conn_->inTransaction();  // another file of this database holds it already
  if (joins) {
    OpenSavepoint(kJoin);
  } else if (const int16_t st = conn_->BeginTransaction()) {
    return st;
  }
  if (const int16_t st = LockForWrite(alone)) {
    // A lock not granted fails only itself: the other files' part stays.
    if (joins) UndoSavepoint(kJoin);
    else conn_->RollbackTransaction();
    return st;
  }
  if (joins) ReleaseSavepoint(kJoin);
  held_ = true;
  txn_ = conn_->transaction();
  stepOpen_ = false;
  return BSTATUS_SUCCESS;
}

int16_t PgStorage::CommitHeld() {
  if (!held_) return BSTATUS_SUCCESS;
  const bool still = held();
  held_ = stepOpen_ = false;
  if (!still) return conn_->lost() ? int16_t{BSTATUS_SESSION_LOST} : int16_t{BSTATUS_TRANSACTION};
  return conn_->CommitTransaction();
}

void PgStorage::AbortHeld() {
  stepRun_.Drop();
  const bool still = held();
  held_ = stepOpen_ = false;
  if (still) conn_->RollbackTransaction();
}

bool PgStorage::Heard(CommitStamp *out) const {
  conn_->Listen();
  if (conn_->lost()) return false;
  *out = CommitStamp{};
  out->exactness = Exactness::Trusted;
  out->words[0] = conn_->serial();
  out->words[1] = conn_->ownCommits();
  out->words[2] = conn_->Heard(id_);
  return true;
}

bool PgStorage::TakeStamp(CommitStamp *out) const {
  if (!Heard(out)) return false;
  out->words[3] = ++stampTag_;  // a run read next keeps its count under this tag
  return true;
}

bool PgStorage::StampCurrent(const CommitStamp &stamp) const {
  CommitStamp now{};
  if (!Heard(&now) || !std::equal(now.words, now.words + 3, stamp.words)) return false;
  RunCount &run = runs_[stamp.words[3] % runs_.size()];
  if (run.tag == 0 || run.tag != stamp.words[3]) return false;
  return StillConfirmed(run.commits, &run.confirmed);
}

bool PgStorage::StillConfirmed(int64_t commits, std::chrono::steady_clock::time_point *confirmed) const {
  const auto at = std::chrono::steady_clock::now();
  bool changed = false;
  // A count asked since *confirmed moves it on, or shows a commit.
  const auto fresh = [&] {
    const Connection::Count c = conn_->Confirmed(id_);
    if (c.asked > *confirmed) {
      if (c.commits != commits) changed = true;
      else *confirmed = c.asked;
    }
    return !changed && at - *confirmed < kNoticesTrusted;
  };
  if (fresh()) {
    // Past half the time the next count is asked, and its answer is taken
    // while the rows go on: a walk seldom waits for one.
    if (at - *confirmed >= kNoticesTrusted / 2) conn_->Ask(id_);
    return true;
  }
  if (changed) return false;
  conn_->Settle();  // the answer on its way (this file's or another's) comes first
  if (fresh()) return true;
  // Asked too long ago, or not at all: one round trip.
  if (changed || !conn_->Ask(id_)) return false;
  conn_->Settle();
  return fresh();
}

int16_t PgStorage::GetTool(const std::string &name, std::string *value) {
  Params p;
  p.Bytes(name);
  Result r;
  if (const int16_t st = RunFile(FileQuery::ToolGet, p, &r)) return st;
  if (r.rows() == 0) return BSTATUS_KEY_NOT_FOUND;
  *value = r.Text(0, 0);
  return BSTATUS_SUCCESS;
}

int16_t PgStorage::SetTool(const std::string &name, const std::string &value) {
  Params p;
  p.Bytes(name);
  p.Bytes(value);
  Result r;
  return RunFile(FileQuery::ToolSet, p, &r);
}

}  // namespace korvo::recmgr::pg
