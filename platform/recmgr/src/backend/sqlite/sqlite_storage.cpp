#include "backend/sqlite/sqlite_storage.h"

#include "layout/record_codec.h"

#include <korvo/btrcall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include "backend/sqlite/checkpoints.h"
#include "backend/sqlite/commit_intent.h"
#include "backend/sqlite/crypt_vfs.h"
#include "backend/sqlite/sqlite_status.h"
#include "backend/sqlite/wal_writes.h"

namespace korvo::recmgr {
namespace {

using schema::FileQuery;
using schema::KeyQuery;

int Exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

void BindBlob(sqlite3_stmt *s, int i, const void *p, std::size_t n) {
  sqlite3_bind_blob(s, i, p, static_cast<int>(n), SQLITE_STATIC);
}

bool Exists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The URI that opens `path` read-only. A reader that may not write the file
// must not make its side files either: made by another account, they would
// keep the file's owner from writing (WAL needs its -shm writable). Where
// they are missing (a file copied or installed without them) nobody has the
// file open, so it is read as it stands.
std::string ReadOnlyUri(const std::string &path, bool sideFiles) {
  std::string uri = "file:";
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || std::strchr("/-._~", c) != nullptr) {
      uri += c;
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[u >> 4];
      uri += kHex[u & 15];
    }
  }
  return uri + (sideFiles ? "?mode=ro&readonly_shm=1" : "?mode=ro&immutable=1");
}

}  // namespace

int64_t CacheKiB(int64_t fileBytes) {
  if (const char *env = std::getenv("KORVO_RECMGR_CACHE_MB"); env != nullptr && std::atoll(env) > 0)
    return std::atoll(env) * 1024;
  // The floor is room for a file to grow while it is open (a bulk load into
  // a new file); a cache never holds more pages than the file has, so it
  // costs nothing on a small file.
  constexpr int64_t kSqliteDefault = 2 * 1024, kGrowth = 64 * 1024, kMost = 1024 * 1024;
  int64_t kib = std::max<int64_t>(kGrowth, fileBytes / 1024 + fileBytes / 4096);
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) kib = std::min<int64_t>(kib, int64_t{pages} / 8 * (pageSize / 1024));
  return std::max<int64_t>(kSqliteDefault, std::min(kib, kMost));
}

std::size_t ReadCacheBytes(int64_t cacheKiB) {
  if (const char *env = std::getenv("KORVO_RECMGR_READ_CACHE_MB"); env != nullptr && *env != '\0')
    return static_cast<std::size_t>(std::max<long long>(0, std::atoll(env))) << 20;
  return static_cast<std::size_t>(cacheKiB) << 10;
}

void KeepSideFiles(sqlite3 *db) {
  // The side files stay when the last connection closes, so that a reader
  // of another account never has to make them (see ReadOnlyUri); the WAL is
  // cut to nothing then (any limit does that at the last close), so that
  // frames of a commit that failed can never be read back into the file by
  // the next opener. While open, the WAL keeps the size a checkpoint lets it
  // reach: a commit that overwrites blocks the file has syncs its data
  // alone, one that makes the file longer syncs the file system's journal
  // too, which doubles the wait of a single Insert.
  int persist = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  Exec(db, "PRAGMA journal_size_limit = 8388608");
}

void SqliteStorage::Loading(bool on) {
  // A load writes every page of a file that grows, most of them many times:
  // a cache sized for the file as it was at open spills them into the WAL
  // and reads them back, over and over. The largest cache CacheKiB allows
  // meanwhile; pages are still taken only as the load needs them.
  const int64_t kib = on ? CacheKiB(std::numeric_limits<int64_t>::max() / 2) : cacheKiB_;
  Exec(db_, ("PRAGMA cache_size = -" + std::to_string(kib)).c_str());
}

// A file without keys has no key 0 to keep its records in the order of:
// format 1 keeps them in arrival order, which is their physical order, and
// lets Create Index give its first key number 0, as on a server.
schema::Format CreateFormat(const FileSpec &spec) {
  const char *env = std::getenv("KORVO_RECMGR_CREATE_FORMAT");
  // Nor can it cluster by a key 0 that leaves records out: such a record
  // has no value there to stand at.
  if (spec.KeyCount() == 0 || spec.keys[0].null != NullKey::None) return schema::Format::V1;
  return env != nullptr && std::strcmp(env, "1") == 0 ? schema::Format::V1 : schema::kNewest;
}

SqliteStorage::~SqliteStorage() {
  DropStatements();
  sqlite3_finalize(markStmt_);
  if (!checkpointPath_.empty()) checkpoints::Release(checkpointPath_);
  sqlite3_close_v2(db_);  // a zombie until the positions' and keys' statements go with them
}

int16_t SqliteStorage::RunFileStatement(FileQuery q) {
  int16_t st = 0;
  sqlite3_stmt *s = FileStatement(q, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  const int rc = sqlite3_step(s);
  return rc == SQLITE_DONE ? int16_t{BSTATUS_SUCCESS} : StatusFromSqlite(rc, db_);
}

int16_t SqliteStorage::TakeRow(sqlite3_stmt *s, int formCol, int16_t notFound, RowView *out) {
  int rc = SQLITE_OK;
  if (const int16_t st = FirstStep(s, &rc)) return st;
  if (rc == SQLITE_DONE) return notFound;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc, db_);
  const uint8_t *rec = nullptr;
  std::size_t recLen = 0;
  if (!Unpacked(s, schema::kData, &rec, &recLen)) return BSTATUS_IO_ERROR;  // damaged
  FormCell form;
  if (formCol >= 0)
    form = {sqlite3_column_blob(s, formCol), static_cast<std::size_t>(sqlite3_column_bytes(s, formCol)),
            sqlite3_column_int64(s, formCol + 1)};
  rows_.Take(sqlite3_column_int64(s, schema::kPos), sqlite3_column_int64(s, schema::kVer), rec, recLen,
             formCol >= 0 ? &form : nullptr, out);
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::SeekKey(std::size_t key, Seek how, const std::string &form, int64_t dup, RowView *out) {
  KeyQuery q = KeyQuery::First;
  bool bindForm = true;
  switch (how) {
    case Seek::First: q = KeyQuery::First; bindForm = false; break;
    case Seek::Last: q = KeyQuery::Last; bindForm = false; break;
    case Seek::After: q = KeyQuery::After; break;
    case Seek::Before: q = KeyQuery::Before; break;
    case Seek::Equal: q = KeyQuery::Equal; break;
    case Seek::Greater: q = KeyQuery::Greater; break;
    case Seek::GreaterOrEqual: q = KeyQuery::GreaterOrEqual; break;
    case Seek::Less: q = KeyQuery::Less; break;
    case Seek::LessOrEqual: q = KeyQuery::LessOrEqual; break;
  }
  CommitStamp before{};
  const bool keep = how == Seek::Equal && KeepingReads(&before);
  if (keep && kept_.FindEqual(before, key, form, out)) return BSTATUS_SUCCESS;
  int16_t st = 0;
  sqlite3_stmt *s = KeyStatement(q, key, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  if (bindForm) BindBlob(s, schema::kFormParam, form.data(), form.size());
  if ((how == Seek::After || how == Seek::Before) && spec_.keys[key].duplicates)
    sqlite3_bind_int64(s, schema::kDupParam, dup);
  if (how != Seek::Equal) return TakeRow(s, schema::kForm, BSTATUS_END_OF_FILE, out);
  if (const int16_t taken = TakeRow(s, -1, BSTATUS_END_OF_FILE, out)) return taken;
  out->dup = spec_.keys[key].duplicates ? sqlite3_column_int64(s, schema::kEqualDup) : 0;
  rows_.AddForm(form, out);
  if (keep) kept_.KeepEqual(before, key, form, *out);
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::ReadRun(std::size_t key, bool forward, const std::string &form, int64_t dup,
                               std::size_t max, RunRows *rows, std::size_t *count) {
  return ReadKeyRun(true, key, forward, form, dup, max, rows, count);
}

int16_t SqliteStorage::ReadRecordRun(std::size_t key, bool forward, const std::string &form, int64_t dup,
                                     std::size_t max, RunRows *rows, std::size_t *count) {
  return ReadKeyRun(false, key, forward, form, dup, max, rows, count);
}

int16_t SqliteStorage::ReadKeyRun(bool forms, std::size_t key, bool forward, const std::string &form, int64_t dup,
                                  std::size_t max, RunRows *rows, std::size_t *count) {
  rows->kept.reset();
  // Inside a write transaction a run may hold its uncommitted rows, which no
  // stamp shows: those are neither kept nor served.
  CommitStamp before{};
  const bool keep = KeepingReads(&before);
  const std::size_t rowSize = RunRowSize(spec_, key);
  if (keep && kept_.TakeRun(before, key, forward, form, dup, max, rowSize, &rows->kept, count))
    return BSTATUS_SUCCESS;
  // A caller that needs no forms gets them all the same when the run can be
  // kept: the next walk from here, by either, takes it from memory.
  // Read into room the cache then keeps as it is: the rows are copied once.
  std::shared_ptr<std::vector<uint8_t>> room;
  if (keep && (forms || kept_.Affords(max * rowSize))) room = kept_.RunRoom(before, max * rowSize);
  if (room == nullptr) return ReadRunOf(forms, key, forward, form, dup, max, &rows->own, count);
  const int16_t st = ReadRunOf(true, key, forward, form, dup, max, room.get(), count);
  if (st != BSTATUS_SUCCESS) return st;
  rows->kept = room;
  kept_.KeepRun(before, key, forward, form, dup, std::move(room), rowSize, *count);
  return st;
}

int16_t SqliteStorage::ReadRunOf(bool forms, std::size_t key, bool forward, const std::string &form, int64_t dup,
                                 std::size_t max, std::vector<uint8_t> *rows, std::size_t *count) {
  *count = 0;
  const KeyDef &def = spec_.keys[key];
  const std::size_t rowSize = RunRowSize(spec_, key);
  if (rows->size() < max * rowSize) rows->resize(max * rowSize);
  int16_t st = 0;
  const KeyQuery q = forms ? (forward ? KeyQuery::AfterRun : KeyQuery::BeforeRun)
                           : (forward ? KeyQuery::AfterRecordRun : KeyQuery::BeforeRecordRun);
  sqlite3_stmt *s = KeyStatement(q, key, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  BindBlob(s, schema::kFormParam, form.data(), form.size());
  if (def.duplicates) sqlite3_bind_int64(s, schema::kDupParam, dup);
  int rc = SQLITE_ROW;
  std::size_t n = 0;
  if (max > 0) {
    if (const int16_t first = FirstStep(s, &rc)) return first;
  }
  for (; n < max && rc == SQLITE_ROW; rc = n < max ? sqlite3_step(s) : rc) {
    // Through sqlite3_value: one API entry per column instead of two. The
    // values are unprotected, which is safe here: the connection is only
    // ever used under the engine's lock.
    sqlite3_value *data = sqlite3_column_value(s, schema::kData);
    const uint8_t *rec = nullptr;
    std::size_t length = 0;
    if (!rows_.Unpack(spec_, sqlite3_value_blob(data), static_cast<std::size_t>(sqlite3_value_bytes(data)), &rec,
                      &length))
      return BSTATUS_IO_ERROR;  // a damaged file
    const RowHeader head{sqlite3_column_int64(s, schema::kPos), sqlite3_column_int64(s, schema::kVer),
                         def.duplicates ? sqlite3_column_int64(s, forms ? schema::kDup : schema::kForm) : 0,
                         static_cast<int64_t>(length)};
    const void *kf = nullptr;
    if (forms) {
      sqlite3_value *k = sqlite3_column_value(s, schema::kForm);
      kf = sqlite3_value_blob(k);
      if (sqlite3_value_bytes(k) != def.formLength) return BSTATUS_IO_ERROR;  // a damaged file
    }
    PutRunRow(rows->data() + n++ * rowSize, spec_, key, head, rec, kf);
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return StatusFromSqlite(rc, db_);
  *count = n;
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::Step(Physical how, int64_t pos, RowView *out) {
  FileQuery q = FileQuery::StepFirst;
  switch (how) {
    case Physical::First: q = FileQuery::StepFirst; break;
    case Physical::Last: q = FileQuery::StepLast; break;
    case Physical::Next: q = FileQuery::StepNext; break;
    case Physical::Previous: q = FileQuery::StepPrev; break;
  }
  const bool relative = how == Physical::Next || how == Physical::Previous;
  CommitStamp probe{};
  if (relative && peek_.Take(&probe)) return StepRelative(how == Physical::Next, pos, out);
  int16_t st = 0;
  sqlite3_stmt *s = FileStatement(q, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  if (relative) sqlite3_bind_int64(s, 1, pos);
  return TakeRow(s, -1, BSTATUS_END_OF_FILE, out);
}

int16_t SqliteStorage::StepRelative(bool forward, int64_t pos, RowView *out) {
  StepRun &run = stepRun_;
  const std::size_t recLen = spec_.MaxRecord();
  auto handOut = [&](std::size_t i) {
    *out = run.Row(i, recLen);
    return int16_t{BSTATUS_SUCCESS};
  };
  std::size_t ahead = 0;
  if (run.After(forward, pos, &ahead) && peek_.Current(run.stamp)) return handOut(ahead);
  const std::size_t length = run.Restart(forward, pos, recLen);
  if (!peek_.Take(&run.stamp)) return BSTATUS_IO_ERROR;  // it gave one a moment ago
  int16_t st = 0;
  sqlite3_stmt *s = FileStatement(forward ? FileQuery::StepNextRun : FileQuery::StepPrevRun, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int64(s, 1, pos);
  sqlite3_bind_int64(s, 2, static_cast<int64_t>(length));
  int rc = SQLITE_ROW;
  std::size_t n = 0;
  if (const int16_t first = FirstStep(s, &rc)) {
    run.Drop();
    return first;
  }
  for (; n < length && rc == SQLITE_ROW; rc = n < length ? sqlite3_step(s) : rc) {
    const uint8_t *rec = nullptr;
    std::size_t bytes = 0;
    if (!Unpacked(s, schema::kData, &rec, &bytes)) {
      run.Drop();
      return BSTATUS_IO_ERROR;  // damaged
    }
    run.Put(n++, recLen, rec, bytes, sqlite3_column_int64(s, schema::kPos), sqlite3_column_int64(s, schema::kVer));
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    run.Drop();
    return StatusFromSqlite(rc, db_);
  }
  if (n == 0) return BSTATUS_END_OF_FILE;
  return handOut(0);
}

int16_t SqliteStorage::AtPosition(int64_t pos, int key, RowView *out) {
  int16_t st = 0;
  sqlite3_stmt *s = FileStatement(FileQuery::ByPos, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int64(s, 1, pos);
  return TakeRow(s, key >= 0 ? schema::FormColumnAt(spec_, static_cast<std::size_t>(key)) : -1,
                 BSTATUS_INVALID_DATA_ACCESS, out);
}

int16_t SqliteStorage::KeysAt(int64_t pos, int64_t *ver, KeyColumns *out) {
  int16_t st = 0;
  sqlite3_stmt *s = FileStatement(FileQuery::ByPos, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int64(s, 1, pos);
  int rc = SQLITE_OK;
  if (const int16_t first = FirstStep(s, &rc)) return first;
  if (rc == SQLITE_DONE) return BSTATUS_CONFLICT;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc, db_);
  *ver = sqlite3_column_int64(s, schema::kVer);
  TakeKeyColumns(
      spec_,
      [&](std::size_t i) {
        const int col = schema::FormColumnAt(spec_, i);
        return FormCell{sqlite3_column_blob(s, col), static_cast<std::size_t>(sqlite3_column_bytes(s, col)),
                        sqlite3_column_int64(s, schema::DupColumnAt(spec_, i))};
      },
      out);
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::LastDuplicate(std::size_t key, const std::string &form, int64_t *dup) {
  int16_t st = 0;
  sqlite3_stmt *s = KeyStatement(KeyQuery::MaxDup, key, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  BindBlob(s, schema::kFormParam, form.data(), form.size());
  int rc = SQLITE_OK;
  if (const int16_t first = FirstStep(s, &rc)) return first;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc, db_);
  *dup = sqlite3_column_int64(s, 0);
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::HighestOf(std::size_t key, RowView *out) {
  int16_t st = 0;
  sqlite3_stmt *s = KeyStatement(KeyQuery::MaxValue, key, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  int rc = SQLITE_OK;
  if (const int16_t first = FirstStep(s, &rc)) return first;
  *out = RowView{};
  if (rc == SQLITE_DONE) return BSTATUS_SUCCESS;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc, db_);
  const uint8_t *rec = nullptr;
  std::size_t length = 0;
  if (!Unpacked(s, 0, &rec, &length)) return BSTATUS_IO_ERROR;
  rows_.TakeFixed(spec_, rec, out);
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::Count(int key, int64_t *out) {
  int16_t st = 0;
  sqlite3_stmt *s = key < 0 ? FileStatement(FileQuery::RecordCount, &st)
                            : KeyStatement(KeyQuery::Distinct, static_cast<std::size_t>(key), &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  return NumberOf(s, out);
}

int16_t SqliteStorage::NumberOf(sqlite3_stmt *s, int64_t *out) {
  int rc = SQLITE_OK;
  if (const int16_t first = FirstStep(s, &rc)) return first;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc, db_);
  *out = sqlite3_column_int64(s, 0);
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::RowAt(int key, int64_t rank, RowView *out) { return RowFrom(key, Mark{}, rank, out); }

int16_t SqliteStorage::RowsBefore(int key, const std::string &form, int64_t dup, int64_t pos, int64_t *out) {
  return RowsBetween(key, Mark{}, Mark{form, dup, pos}, out);
}

void SqliteStorage::BindMarks(sqlite3_stmt *s, int key, const Mark &m, const Mark *to) {
  if (key < 0) {
    sqlite3_bind_int64(s, 1, m.pos);
    if (to != nullptr) sqlite3_bind_int64(s, 2, to->pos);
    return;
  }
  const bool dups = spec_.keys[static_cast<std::size_t>(key)].duplicates;
  BindBlob(s, schema::kFormParam, m.form.data(), m.form.size());
  if (dups) sqlite3_bind_int64(s, schema::kDupParam, m.dup);
  if (to == nullptr) return;
  BindBlob(s, schema::kToFormParam, to->form.data(), to->form.size());
  if (dups) sqlite3_bind_int64(s, schema::kToDupParam, to->dup);
}

int16_t SqliteStorage::RowFrom(int key, const Mark &from, int64_t skip, RowView *out) {
  int16_t st = 0;
  sqlite3_stmt *s = key < 0 ? FileStatement(FileQuery::AtRank, &st)
                            : KeyStatement(KeyQuery::AtRank, static_cast<std::size_t>(key), &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  BindMarks(s, key, from, nullptr);
  sqlite3_bind_int64(s, key < 0 ? 2 : schema::kRankParam, skip);
  return TakeRow(s, key < 0 ? -1 : schema::kForm, BSTATUS_END_OF_FILE, out);
}

int16_t SqliteStorage::MarkFrom(int key, const Mark &from, int64_t skip, Mark *out) {
  int16_t st = 0;
  sqlite3_stmt *s = key < 0 ? FileStatement(FileQuery::MarkAt, &st)
                            : KeyStatement(KeyQuery::MarkAt, static_cast<std::size_t>(key), &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  BindMarks(s, key, from, nullptr);
  sqlite3_bind_int64(s, key < 0 ? 2 : schema::kRankParam, skip);
  int rc = SQLITE_OK;
  if (const int16_t first = FirstStep(s, &rc)) return first;
  if (rc == SQLITE_DONE) return BSTATUS_END_OF_FILE;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc, db_);
  if (key < 0) {
    out->pos = sqlite3_column_int64(s, 0);
  } else {
    const auto *form = static_cast<const char *>(sqlite3_column_blob(s, 0));
    out->form.assign(form != nullptr ? form : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
    out->dup = sqlite3_column_int64(s, 1);
  }
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::RowsBetween(int key, const Mark &from, const Mark &to, int64_t *out) {
  int16_t st = 0;
  sqlite3_stmt *s = key < 0 ? FileStatement(FileQuery::Between, &st)
                            : KeyStatement(KeyQuery::Between, static_cast<std::size_t>(key), &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  BindMarks(s, key, from, &to);
  return NumberOf(s, out);
}

int16_t SqliteStorage::Changes(int64_t *out) {
  int16_t st = 0;
  sqlite3_stmt *s = FileStatement(FileQuery::Changes, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  return NumberOf(s, out);
}

int16_t SqliteStorage::KeepChanges() {
  if (unkeptChanges_ == 0) return BSTATUS_SUCCESS;
  int16_t st = 0;
  sqlite3_stmt *s = FileStatement(FileQuery::KeepChanges, &st);
  if (s == nullptr) return st;
  if ((st = RunWithNumber(db_, s, unkeptChanges_)) != BSTATUS_SUCCESS) return st;
  unkeptChanges_ = 0;
  return BSTATUS_SUCCESS;
}

SqliteStorage::State SqliteStorage::state() const {
  if (txn_ == Txn::Step) return State::Step;
  if (txn_ == Txn::Held) return State::Held;
  if (db_ != nullptr && !sqlite3_get_autocommit(db_)) return State::Writing;
  return readHeld_ ? State::Reading : State::Idle;
}

void SqliteStorage::CheckState() const {
#ifndef NDEBUG
  positions_.CheckState();
  switch (state()) {
    case State::Idle: break;
    case State::Reading:
      assert(markStmt_ != nullptr);
      assert(sqlite3_get_autocommit(db_));
      break;
    case State::Writing:
    case State::Held:
    case State::Step: assert(!readHeld_); break;
  }
  assert(txn_ == Txn::None || !path_.empty() == HeldHere(path_));
#endif
}

int16_t SqliteStorage::Begin() {
  CheckState();
  assert(unkeptChanges_ == 0);  // every write before ended in Commit or Rollback
  if (!writable_) return BSTATUS_ACCESS_DENIED;
  if (held()) return BeginStep();
  return SettledBegin();
}

int16_t SqliteStorage::Commit() {
  if (const int16_t st = KeepChanges()) {
    Rollback();
    return st;
  }
  if (const int16_t st = KeepPositions()) {
    Rollback();
    return st;
  }
  if (held()) return CommitStep();
  if (const int16_t st = RunFileStatement(FileQuery::Commit)) {
    Rollback();
    return st;
  }
  KeepKnown();
  CheckState();
  return BSTATUS_SUCCESS;
}

void SqliteStorage::KeepKnown() {
  CommitStamp now{};
  const bool own = begunValid_ && sqlite3_total_changes64(db_) != changesBefore_ && peek_.TakeAfterOwn(begun_, &now);
  begunValid_ = false;
  positions_.Committed(own, now);
  if (!own) return;
  const auto at = [&](const CommitStamp &s) { return std::memcmp(&s, &begun_, sizeof s) == 0; };
  // Only a commit over several files marks the file (CommitPart), and only
  // a change of keys moves their version (ChangeKeys, which reads them
  // again after its commit).
  if (settledValid_ && at(settled_)) settled_ = now;
  keys_.found().MoveOn(begun_, now);
}

void SqliteStorage::Rollback() {
  DropRuns();  // it may hold rows of the writes undone, and the stamp does not show a rollback
  positions_.Undo();  // undone with the rows that took them
  unkeptChanges_ = 0;
  if (held()) return RollbackStep();
  if (!sqlite3_get_autocommit(db_)) Exec(db_, "ROLLBACK");
}

bool SqliteStorage::Unpacked(sqlite3_stmt *s, int col, const uint8_t **record, std::size_t *length) {
  return rows_.Unpack(spec_, sqlite3_column_blob(s, col), static_cast<std::size_t>(sqlite3_column_bytes(s, col)),
                      record, length);
}

int16_t SqliteStorage::BindKeys(sqlite3_stmt *s, const uint8_t *record, std::size_t length, const KeyColumns &keys) {
  const StoredBytes stored = rows_.Pack(spec_, record, length);
  BindBlob(s, schema::kRecordParam, stored.data, stored.size);
  for (std::size_t i = 0; i < spec_.keys.size(); ++i) {
    if (!spec_.keys[i].present()) continue;
    if (keys.forms[i].empty()) {
      sqlite3_bind_null(s, schema::FormParam(i));  // left out by its null key
    } else {
      BindBlob(s, schema::FormParam(i), keys.forms[i].data(), keys.forms[i].size());
    }
    sqlite3_bind_int64(s, schema::DupParam(i), keys.dups[i]);
  }
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::Insert(const uint8_t *record, std::size_t length, KeyColumns *keys, int64_t *pos) {
  DropRuns();
  int16_t st = 0;
  sqlite3_stmt *s = FileStatement(FileQuery::Insert, &st);
  if (s == nullptr) return st;
  int64_t given = 0;
  if (format_ == schema::Format::V2) {
    // The table's own key is key 0: positions are ours to give (a gap where
    // an insert failed is harmless: positions need only never come back).
    if (const int16_t pst = NextPosition(&given)) return pst;
  }
  StmtScope scope(s);
  BindKeys(s, record, length, *keys);
  if (format_ == schema::Format::V2) {
    sqlite3_bind_int64(s, schema::PosParam(spec_.keys.size()), given);
    if (!spec_.keys[0].present()) {
      const std::string retired = schema::RetiredKeyForm(given);
      sqlite3_bind_blob(s, schema::FormParam(0), retired.data(), static_cast<int>(retired.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(s, schema::DupParam(0), 0);
    }
  }
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) return StatusFromSqlite(rc, db_);
  if (format_ == schema::Format::V2) {
    positions_.Given(given);
  }
  ++unkeptChanges_;
  *pos = format_ == schema::Format::V2 ? given : sqlite3_last_insert_rowid(db_);
  if (*pos > int64_t{UINT32_MAX}) return BSTATUS_IO_ERROR;  // positions are four bytes
  if (held()) return intent::SaveBefore(db_, *pos, false);
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::Update(int64_t pos, const uint8_t *record, std::size_t length, KeyColumns *keys) {
  DropRuns();
  int16_t st = 0;
  sqlite3_stmt *s = FileStatement(FileQuery::Update, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  if (held()) {
    if (const int16_t saved = intent::SaveBefore(db_, pos, true)) return saved;
  }
  BindKeys(s, record, length, *keys);
  sqlite3_bind_int64(s, schema::PosParam(spec_.keys.size()), pos);
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) return StatusFromSqlite(rc, db_);
  if (!keys->unchanged) ++unkeptChanges_;
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::Delete(int64_t pos) {
  DropRuns();
  int16_t st = 0;
  sqlite3_stmt *s = FileStatement(FileQuery::Delete, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  if (held()) {
    if (const int16_t saved = intent::SaveBefore(db_, pos, true)) return saved;
  }
  sqlite3_bind_int64(s, 1, pos);
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) return StatusFromSqlite(rc, db_);
  ++unkeptChanges_;
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::GetTool(const std::string &name, std::string *value) {
  int16_t st = 0;
  sqlite3_stmt *s = FileStatement(FileQuery::ToolGet, &st);
  if (s == nullptr) return st;
  HeldReadServes();  // a held read that went stale ends first
  StmtScope scope(s);
  sqlite3_bind_text(s, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return BSTATUS_KEY_NOT_FOUND;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc, db_);
  const auto *p = static_cast<const char *>(sqlite3_column_blob(s, 0));
  value->assign(p != nullptr ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::SetTool(const std::string &name, const std::string &value) {
  int16_t st = 0;
  sqlite3_stmt *s = FileStatement(FileQuery::ToolSet, &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_text(s, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  BindBlob(s, 2, value.data(), value.size());
  const int rc = sqlite3_step(s);
  return rc == SQLITE_DONE ? int16_t{BSTATUS_SUCCESS} : StatusFromSqlite(rc, db_);
}

int16_t SqliteStorage::Open(const std::string &path, const std::string *ownerName, std::unique_ptr<SqliteStorage> *out,
                            Layout layout) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return BSTATUS_FILE_NOT_FOUND;
  std::unique_ptr<SqliteStorage> f(new SqliteStorage);
  f->writable_ = access(path.c_str(), W_OK) == 0;
  // An encrypted file says so in its header, with its owner's record: the
  // name must be right before anything else of the file can be read.
  std::string head;
  uint32_t pageSize = 0;
  const crypt::Head kind = crypt::ReadHeader(path, &head, &pageSize);
  if (kind == crypt::Head::Damaged) return BSTATUS_IO_ERROR;
  const bool encrypted = kind == crypt::Head::Encrypted;
  if (encrypted) {
    if (!f->owner_.Decode(head, true)) return BSTATUS_IO_ERROR;
    owner::Key key{};
    if (ownerName == nullptr || !owner::Verify(f->owner_.record(), *ownerName, &key)) return BSTATUS_INVALID_OWNER;
    f->owner_.Accept(*ownerName);
    f->keyUse_ = std::make_unique<crypt::KeyUse>(FileIdentity(path), key, pageSize);
    owner::Wipe(key.data(), key.size());
  }
  const char *vfs = encrypted ? crypt::VfsName() : nullptr;
  f->opened_ = path;
  int rc = SQLITE_OK;
  if (f->writable_) {
    // At synchronous=FULL, set below before anything is written.
    rc = sqlite3_open_v2(path.c_str(), &f->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                         encrypted ? vfs : wal_writes::VfsName());
  } else {
    const bool sideFiles = Exists(path + "-wal") && Exists(path + "-shm");
    rc = sqlite3_open_v2(ReadOnlyUri(path, sideFiles).c_str(), &f->db_,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, vfs);
  }
  if (rc != SQLITE_OK) return OpenStatusFromSqlite(rc, f->db_);
  sqlite3_extended_result_codes(f->db_, 1);
  // Sorts and statement journals that spill would write pages in the clear.
  if (encrypted) Exec(f->db_, "PRAGMA temp_store = MEMORY");
  f->busy_->ms = BusyTimeoutMs();
  f->busy_->On(f->db_);
  if (f->writable_) {
    KeepSideFiles(f->db_);
    if (!encrypted) {  // the checkpointer holds no key
      std::error_code ec;
      f->checkpointPath_ = std::filesystem::absolute(path, ec).string();
      if (ec) f->checkpointPath_ = path;
      checkpoints::Watch(f->db_, &f->checkpointPath_);
    }
  }

  int16_t status = 0;
  sqlite3_stmt *meta = nullptr;
  rc = sqlite3_prepare_v2(f->db_, schema::FileSql(f->spec_, FileQuery::MetaGet, f->format_).c_str(), -1, &meta,
                          nullptr);
  if (rc != SQLITE_OK) {
    // No table of ours: an SQLite file of someone else's, or not SQLite.
    return (rc & 0xff) == SQLITE_ERROR ? int16_t{BSTATUS_NOT_OUR_FILE} : OpenStatusFromSqlite(rc, f->db_);
  }
  // Before the keys: a change that slips in between shows as a change.
  int64_t keysVersion = 0;
  if (const int16_t versioned = f->SchemaVersion(&keysVersion)) {
    sqlite3_finalize(meta);
    return versioned;
  }
  f->keys_.SetVersion(keysVersion);
  std::string format, raw, numbers, ownerRecord;
  const std::pair<const char *, std::string *> wanted[] = {{schema::kFormatName, &format},
                                                           {schema::kSpecName, &raw},
                                                           {schema::kKeyNumbersName, &numbers},
                                                           {schema::kOwnerName, &ownerRecord}};
  for (const auto &[name, value] : wanted) {
    sqlite3_bind_text(meta, 1, name, -1, SQLITE_STATIC);
    rc = sqlite3_step(meta);
    if (rc == SQLITE_ROW) {
      const auto *v = static_cast<const char *>(sqlite3_column_blob(meta, 0));
      value->assign(v != nullptr ? v : "", static_cast<std::size_t>(sqlite3_column_bytes(meta, 0)));
    } else if (rc != SQLITE_DONE) {
      status = OpenStatusFromSqlite(rc, f->db_);
      break;
    }
    sqlite3_reset(meta);
  }
  sqlite3_finalize(meta);
  if (status != 0) return status;
  if (!schema::ParseFormat(format, &f->format_)) return BSTATUS_NOT_OUR_FILE;
  if (const int16_t parsed = ParseStoredSpec(raw, numbers, &f->spec_)) return parsed;
  if (!f->owner_.Decode(ownerRecord, false))
    return BSTATUS_IO_ERROR;  // an encrypting owner lives in the file's header, never here
  f->stmts_.Reset(f->spec_.keys.size());

  // The record table must have every column the file specification implies,
  // and every index and sequence must be as Create made them.
  if (f->FileStatement(FileQuery::ByPos, &status) == nullptr) return BSTATUS_IO_ERROR;
  if (layout == Layout::Check && !schema::LayoutProblems(f->db_, f->spec_, f->format_).empty())
    return BSTATUS_IO_ERROR;
  // Sized from the file as it is at open; SQLite's 2 MiB would make every
  // read beyond the first few thousand pages a system call.
  f->cacheKiB_ = CacheKiB(st.st_size);
  f->kept_.SetBudget(ReadCacheBytes(f->cacheKiB_));
  const std::string cache = "PRAGMA cache_size = -" + std::to_string(f->cacheKiB_);
  Exec(f->db_, cache.c_str());
  if (f->writable_) {
    Exec(f->db_, "PRAGMA synchronous = FULL");
    f->path_ = DiskFileIdentity(path);
    intent::Recover(f->db_);  // what a committer that died inside End left
    intent::Sweep(f->path_);
    // Read-only connections may see the wal-index through a private copy
    // that other processes' commits never reach: they read without a stamp.
    f->peek_.Map(f->db_);
  }
  *out = std::move(f);
  return BSTATUS_SUCCESS;
}

int16_t BuildFailed(int code, sqlite3 *db) {
  const int16_t st = StatusFromSqlite(code, db);
  sqlite3_close_v2(db);
  return st == BSTATUS_DISK_FULL ? st : int16_t{BSTATUS_CREATE_IO};
}

int16_t FinishBuilt(sqlite3 *db) {
  auto fail = [&](int code) { return BuildFailed(code, db); };
  int rc = SQLITE_OK;
  sqlite3_stmt *mode = nullptr;
  rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &mode, nullptr);
  bool wal = false;
  if (rc == SQLITE_OK && (rc = sqlite3_step(mode)) == SQLITE_ROW) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(mode, 0));
    wal = text != nullptr && std::strcmp(text, "wal") == 0;
    rc = SQLITE_OK;
  }
  sqlite3_finalize(mode);
  if (rc != SQLITE_OK) return fail(rc);
  if (!wal) {
    // The switch failed quietly, keeping the old mode: the reason is the
    // connection's last error, a full disk mostly.
    const int why = sqlite3_errcode(db);
    return fail(why != SQLITE_OK && why != SQLITE_ROW && why != SQLITE_DONE ? why : SQLITE_IOERR);
  }
  // Whatever the switch put in the WAL is copied into the file here, where
  // a failure shows, and proven complete (no frame left uncopied): the
  // close then has nothing to do that could fail unseen.
  sqlite3_stmt *cut = nullptr;
  rc = sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &cut, nullptr);
  if (rc == SQLITE_OK && (rc = sqlite3_step(cut)) == SQLITE_ROW) {
    const bool whole = sqlite3_column_int(cut, 0) == 0 && sqlite3_column_int(cut, 1) == sqlite3_column_int(cut, 2);
    rc = whole ? SQLITE_OK : SQLITE_BUSY;
  }
  sqlite3_finalize(cut);
  if (rc != SQLITE_OK) return fail(rc);
  rc = sqlite3_close(db);
  db = nullptr;
  if (rc != SQLITE_OK) return BSTATUS_CREATE_IO;
  return BSTATUS_SUCCESS;
}

int16_t SqliteStorage::CreateAt(const std::string &path, const FileSpec &spec, const ToolValues &tools,
                                const owner::Record *owner, const owner::Key *key) {
  constexpr int kPageSize = 4096;
  const bool encrypted = owner != nullptr && key != nullptr && owner::Encrypts(owner->mode);
  std::unique_ptr<crypt::KeyUse> use;
  if (encrypted) {
    if (const int16_t st = crypt::WriteHeader(path, owner::Encode(*owner), kPageSize)) return st;
    use = std::make_unique<crypt::KeyUse>(FileIdentity(path), *key, kPageSize);
  }
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           encrypted ? crypt::VfsName() : nullptr);
  auto fail = [&](int code) { return BuildFailed(code, db); };
  if (rc != SQLITE_OK) return fail(rc);
  sqlite3_extended_result_codes(db, 1);
  if (encrypted) {
    int reserve = crypt::kReserve;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
  }
  const schema::Format format = CreateFormat(spec);
  // Built with a rollback journal, so that every page is in the file itself
  // when COMMIT returns; the switch to WAL then rewrites only the header,
  // and nothing of the new file can be left behind in a WAL of its own. An
  // encrypted file may have no journal (it would hold pages in the clear):
  // it is built without one, as it is nobody's until it is renamed.
  const std::string schemaSql = "PRAGMA page_size = " + std::to_string(kPageSize) +
                                (encrypted ? "; PRAGMA journal_mode = OFF; PRAGMA temp_store = MEMORY;"
                                           : "; PRAGMA journal_mode = DELETE;") +
                                " PRAGMA synchronous = FULL; BEGIN;" + schema::CreateSql(spec, format);
  rc = Exec(db, schemaSql.c_str());
  sqlite3_stmt *ins = nullptr;
  const std::string metaSql = std::string("INSERT INTO ") + schema::kMetaTable + "(name, value) VALUES (?1, ?2)";
  const std::string toolSql = schema::FileSql(spec, FileQuery::ToolSet, format);
  auto put = [&](const std::string &sql, const std::string &name, const void *value, std::size_t size) {
    if (rc != SQLITE_OK) return;
    rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &ins, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_text(ins, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_blob(ins, 2, value, static_cast<int>(size), SQLITE_STATIC);
      rc = sqlite3_step(ins);
      rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    sqlite3_finalize(ins);
    ins = nullptr;
  };
  put(metaSql, schema::kFormatName, schema::FormatName(format), std::strlen(schema::FormatName(format)));
  put(metaSql, schema::kSpecName, spec.raw.data(), spec.raw.size());
  if (const std::string numbers = KeyNumbers(spec); !numbers.empty())  // keys Create gave numbers of their own
    put(metaSql, schema::kKeyNumbersName, numbers.data(), numbers.size());
  for (const auto &[name, value] : tools) put(toolSql, name, value.data(), value.size());
  if (owner != nullptr && !encrypted) {
    const std::string record = owner::Encode(*owner);
    put(metaSql, schema::kOwnerName, record.data(), record.size());
  }
  if (rc != SQLITE_OK) return fail(rc);
  if ((rc = Exec(db, "COMMIT")) != SQLITE_OK) return fail(rc);
  return FinishBuilt(db);
}

}  // namespace korvo::recmgr
