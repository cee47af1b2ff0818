// A record-manager file in a PostgreSQL database (pg_schema.h), on the
// process's one connection to that database (connection.h).
#ifndef KORVO_RECMGR_BACKEND_POSTGRES_PG_STORAGE_H
#define KORVO_RECMGR_BACKEND_POSTGRES_PG_STORAGE_H

#include <korvo/btrcall.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "owner/owner_name.h"
#include "backend/postgres/connection.h"
#include "backend/postgres/pg_schema.h"
#include "readpath/step_run.h"
#include "backend/shared/rows.h"
#include "backend/storage.h"

namespace korvo::recmgr::pg {

// The file's id and what the catalog holds of it. BSTATUS_FILE_NOT_FOUND
// when the database has no such file (or no catalog at all).
struct CatalogEntry {
  int64_t id = 0;
  std::string format, spec;
  std::string keys;         // KeyNumbers of the file specification, when not 0, 1, 2, ...
  int64_t keysVersion = 0;  // one more at every Create or Drop Index
  std::string owner;        // the owner's record, empty without one
};
int16_t LookUp(Connection &c, const std::string &file, CatalogEntry *out);

class PgStorage final : public Storage {
 public:
  // Opens `file` on the connection: BSTATUS_FILE_NOT_FOUND,
  // BSTATUS_NOT_OUR_FILE for a catalog entry of another format,
  // BSTATUS_IO_ERROR for a damaged file specification.
  static int16_t Open(const std::shared_ptr<Connection> &c, const std::string &file, std::unique_ptr<PgStorage> *out);

  Connection &connection() const { return *conn_; }
  int64_t id() const { return id_; }

  int16_t SeekKey(std::size_t key, Seek how, const std::string &form, int64_t dup, RowView *out) override;
  int16_t ReadRun(std::size_t key, bool forward, const std::string &form, int64_t dup, std::size_t max,
                  RunRows *rows, std::size_t *count) override;
  int16_t Step(Physical how, int64_t pos, RowView *out) override;
  int16_t AtPosition(int64_t pos, int key, RowView *out) override;
  int16_t KeysAt(int64_t pos, int64_t *ver, KeyColumns *out) override;
  int16_t LastDuplicate(std::size_t key, const std::string &form, int64_t *dup) override;
  // From the file's sequence of duplicate numbers: writers do not take
  // turns here.
  int16_t NextDuplicate(std::size_t key, const std::string &form, int64_t *dup) override;
  int16_t HighestOf(std::size_t key, RowView *out) override;
  int16_t Count(int key, int64_t *out) override;
  int16_t RowAt(int key, int64_t rank, RowView *out) override;
  int16_t RowsBefore(int key, const std::string &form, int64_t dup, int64_t pos, int64_t *out) override;

  int16_t Begin() override;
  int16_t Commit() override;
  void Rollback() override;
  int16_t Insert(const uint8_t *record, std::size_t length, KeyColumns *keys, int64_t *pos) override;
  int16_t Update(int64_t pos, const uint8_t *record, std::size_t length, KeyColumns *keys) override;
  int16_t Delete(int64_t pos) override;

  // An exclusive transaction holds the file's writes alone; a concurrent
  // one shares them with other writers, and holds its records by their
  // record locks (the engine's).
  int16_t Hold() override;
  int16_t HoldRows() override;
  bool RowsHoldFile() const override { return false; }
  bool held() const override { return held_ && conn_->inTransaction() && conn_->transaction() == txn_; }
  int16_t CommitHeld() override;
  void AbortHeld() override;

  // The stamp: the connection, its own commits and rollbacks, and the
  // commits to this file other sessions announced (every write notifies
  // kChangeChannel with the file's id as it commits). A notice may still be
  // on its way when another session's COMMIT has returned, so a stamp holds
  // on the notices alone only for a run, and only for kNoticesTrusted after
  // the server last confirmed the run's count of write transactions
  // (StillConfirmed: asked ahead, so a walk seldom waits for it). Any other
  // stamp is never current: what was read under it is read again.
  static constexpr std::chrono::microseconds kNoticesTrusted{2000};
  bool TakeStamp(CommitStamp *out) const override;
  bool StampCurrent(const CommitStamp &stamp) const override;
  // Stamps here are trusted, never exact: the keys are never known by one.
  bool KeysReadAt(const CommitStamp &stamp) const override {
    (void)stamp;
    return false;
  }

  int16_t GetTool(const std::string &name, std::string *value) override;
  int16_t SetTool(const std::string &name, const std::string &value) override;

  // The owner's record (its verifier, never the name) is the catalog's.
  // Modes 2 and 3 would encrypt the file at rest, which a server's tables
  // with ordered key columns cannot be: BSTATUS_INVALID_OPERATION.
  int16_t SetOwner(const std::string &name, int mode) override;
  int16_t ClearOwner() override;

  // Create and Drop Index (pg_added_keys.cpp): one server transaction
  // each, under the file's write lock. Other sessions learn of the change
  // by its notice, or by a statement that failed on the old columns, or
  // under their own write lock (the catalog's keys_version).
  int16_t AddKey(const KeyDef &key, int *number) override;
  int16_t DropKey(std::size_t number) override;
  int16_t Refresh(bool *changed) override;

  // Session advisory locks (pg_record_locks.cpp).
  int16_t NewLocks(std::unique_ptr<RecordLocks> *out) override;

 private:
  PgStorage() = default;
  std::string KeyStatement(KeyQuery q, std::size_t key) const;  // its prepared statement's name
  // A read-ahead run's parameters into *p: from the pair (form, dup), up to
  // `max` rows.
  static void RunParams(const std::string &form, int64_t dup, std::size_t max, Params *p);
  // A write of this session's: nothing read ahead holds any more.
  void DropReadAhead();
  int16_t RunKey(KeyQuery q, std::size_t key, const Params &p, Result *out);
  int16_t RunFile(FileQuery q, const Params &p, Result *out);
  int16_t Checked(int16_t status);
  // Step Next and Previous from the run, when it holds the row after `pos`
  // and its stamp is current; else reads a new run.
  int16_t StepRelative(bool forward, int64_t pos, RowView *out);
  // The stamp's words that need no round trip.
  bool Heard(CommitStamp *out) const;
  // Whether rows whose statement saw the file's count `commits`, last
  // confirmed at *confirmed, still hold: a count asked since moves
  // *confirmed on (a different one drops them); older than
  // kNoticesTrusted, the answer on its way and then one asked now (a round
  // trip) decide. Past half that time the next count is asked without
  // waiting.
  bool StillConfirmed(int64_t commits, std::chrono::steady_clock::time_point *confirmed) const;
  // The run a walk will ask for next, sent as the last one came, so that
  // the server reads it while the walk hands out the last (outside a
  // transaction only: a statement that failed there would fail the
  // transaction). RunSentAhead gives its rows when they are what ReadRun
  // would read now: the same key, direction, pair and keys, nothing heard
  // since it was sent, and its count still confirmed (StillConfirmed, from
  // the moment it was sent).
  void SendRunAhead(std::size_t key, bool forward, const uint8_t *form, std::size_t formSize, int64_t dup,
                    std::size_t max);
  // *limit is the rows its statement asked for.
  bool RunSentAhead(std::size_t key, bool forward, const std::string &form, int64_t dup, Result *out,
                    std::chrono::steady_clock::time_point *sent, std::size_t *limit);
  void SetKeysVersion(int64_t version);
  // Copies row `row` of `r` into the row buffer; formCol < 0 for no form.
  int16_t TakeRow(const Result &r, int row, int formCol, RowView *out);
  // The file's write lock for the server transaction (`alone`, or shared
  // with other writers); the notice of the change goes out after the
  // commit (Connection::Announce). kKeysChanged when another session changed the keys since they
  // were read: the keys are read again, the caller rolls back.
  int16_t LockForWrite(bool alone);
  // Begin with the write lock alone (a change of keys) or shared.
  int16_t BeginWrite(bool alone);
  int16_t HoldWrites(bool alone);
  // The keys as the catalog has them now (after a change of keys).
  int16_t ReloadSpec();
  // Create and Drop Index's common part: `change` alters the tables.
  template <typename Change>
  int16_t ChangeKeys(const FileSpec &next, Change &&change);
  // The new key's values of every record, into kNewKeyTable.
  int16_t FillNewKey(const KeyDef &key);
  // Savepoints cost no round trip of their own: opened and released with
  // the statement after them (Connection::Defer); undone at once.
  static constexpr const char *kStep = "korvo_step";  // one call's, inside the held transaction
  static constexpr const char *kJoin = "korvo_join";  // a file joining the server transaction
  void OpenSavepoint(const std::string &name);
  void ReleaseSavepoint(const std::string &name);
  void UndoSavepoint(const std::string &name);
  // The record goes as the file stores it (record_codec.h): packed into
  // packed_, which must outlive the statement.
  void BindKeys(Params &p, const uint8_t *record, std::size_t length, const KeyColumns &keys);
  // The duplicate numbers a write drew, from column `col` of its one row on.
  void TakeDups(const Result &r, int col, KeyColumns *keys) const;
  // The record in column `col` of row `row`, unpacked; false when it is
  // damaged or of a length the file does not take.
  bool Unpacked(const Result &r, int row, int col, const uint8_t **record, std::size_t *length);
  RowBuffer rows_;  // what the last RowView points into, and the codec's room

  std::shared_ptr<Connection> conn_;
  int64_t id_ = 0;
  std::string prefix_;  // of this file's statement names: "f<id>_"
  bool held_ = false;
  uint64_t txn_ = 0;       // the server transaction it is held in
  bool stepOpen_ = false;  // one call's savepoint inside the held transaction
  bool writeOpen_ = false; // a write transaction of its own (Begin outside a hold)
  // The last runs read: the tag of the stamp taken before each, the file's
  // count of write transactions its statement saw, and when that count was
  // last known to be the server's.
  struct RunCount {
    uint64_t tag = 0;
    int64_t commits = 0;
    std::chrono::steady_clock::time_point confirmed{};
  };
  mutable uint64_t stampTag_ = 0;
  // Rows in physical order read ahead for the Step operations, as on disk.
  StepRun stepRun_;
  mutable std::array<RunCount, 8> runs_{};
  struct RunAhead {
    uint64_t tag = 0;  // the connection's, 0 for none
    std::size_t key = 0;
    bool forward = true;
    std::string form;
    int64_t dup = 0;
    std::size_t max = 0;
    int64_t keysVersion = 0;
    uint64_t txn = 0;
    CommitStamp heard{};
    std::chrono::steady_clock::time_point sent{};
  };
  RunAhead ahead_;
  // The keys as read: their version in the catalog, the key notices heard
  // by then, and whether a statement failed since (it may have met columns
  // that are gone).
  int64_t keysVersion_ = 0;
  uint64_t keysHeard_ = 0;
  bool suspect_ = false;
  // Writes the owner's record (null: none) into the catalog, one write
  // transaction.
  int16_t PutOwner(const std::string *record);
};

}  // namespace korvo::recmgr::pg

#endif  // KORVO_RECMGR_BACKEND_POSTGRES_PG_STORAGE_H
