// Entry points for maintenance tools: bulk loading in one transaction, the
// tools' own data, and the file check.
#include <korvo/recmgr_tools.h>
#include <sqlite3.h>

#include <cstring>
#include <mutex>

#include "engine.h"
#include "file.h"
#include "handles.h"
#include "keys.h"
#include "sqlite_status.h"

namespace korvo::recmgr {
namespace {

// Runs fn under the engine lock from its first line to its last, so no entry point here sees
// another's half-done work. Whatever fn throws, a failed allocation for instance, becomes
// BSTATUS_IO_ERROR, and no exception reaches the caller.
template <typename Fn>
int16_t Guarded(Fn &&fn) {
  try {
    std::lock_guard<std::mutex> lock(EngineLock());
    return fn();
  } catch (...) {
    return BSTATUS_IO_ERROR;
  }
}

// What integrity_check cannot see: the tables, indexes and triggers the
// record manager relies on, as Create made them. A key index that is gone,
// no longer unique or over other columns would let duplicates in or return
// records out of key order; a trigger would change records behind its back.
void CheckLayout(sqlite3 *db, const FileSpec &spec, std::vector<std::string> *problems) {
  // Runs one query and hands each row to onRow. If the prepare fails, s stays null, the loop is
  // skipped and rc still holds the error, so a query that cannot run is reported as a problem too.
  auto rows = [&](const std::string &sql, auto &&onRow) {
    sqlite3_stmt *s = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    while (s != nullptr && (rc = sqlite3_step(s)) == SQLITE_ROW) onRow(s);
    if (rc != SQLITE_DONE) problems->push_back("layout: " + std::string(sqlite3_errstr(rc)));
    sqlite3_finalize(s);
  };
  // SQL NULL reads as an empty string, as for an index column that is an expression and has no
  // name.
  auto text = [](sqlite3_stmt *s, int col) {
    const unsigned char *t = sqlite3_column_text(s, col);
    return t != nullptr ? std::string(reinterpret_cast<const char *>(t)) : std::string();
  };
  bool toolTable = false;
  rows("SELECT type, name FROM sqlite_schema", [&](sqlite3_stmt *s) {
    if (text(s, 0) == "trigger") problems->push_back("layout: a trigger " + text(s, 1) + " that is not ours");
    if (text(s, 0) == "table" && text(s, 1) == "korvo_tool") toolTable = true;
  });
  if (!toolTable) problems->push_back("layout: the table of tool data is missing");
  for (std::size_t i = 0; i < spec.keys.size(); ++i) {
    const std::string name = "korvo_key" + std::to_string(i);
    bool found = false;
    // A partial index is refused as well as one that is not unique: it would leave out the records
    // its condition excludes, and their duplicates with them.
    rows("SELECT \"unique\", partial FROM pragma_index_list('korvo_record') WHERE name = '" + name + "'",
         [&](sqlite3_stmt *s) {
           found = true;
           if (sqlite3_column_int(s, 0) != 1 || sqlite3_column_int(s, 1) != 0)
             problems->push_back("layout: the index of key " + std::to_string(i) + " is not unique over all records");
         });
    if (!found) {
      problems->push_back("layout: the index of key " + std::to_string(i) + " is missing");
      // With no index there are no columns to compare, so the key gets one message instead of two.
      continue;
    }
    // Key 2 must be indexed over k2 alone, or over k2 then d2 when it allows duplicates: the
    // duplicate number tells equal keys apart, so the index can still be unique.
    std::vector<std::string> want{"k" + std::to_string(i)};
    if (spec.keys[i].duplicates) want.push_back("d" + std::to_string(i));
    std::vector<std::string> have;
    bool plain = true;
    // index_xinfo also lists the rowid that SQLite appends to an index; WHERE key drops it. The
    // order by seqno matters because the names are compared with want in sequence.
    rows("SELECT name, \"desc\", coll FROM pragma_index_xinfo('" + name + "') WHERE key ORDER BY seqno",
         [&](sqlite3_stmt *s) {
           have.push_back(text(s, 0));
           // A descending column or another collation would have the right name but sort the keys
           // differently.
           plain = plain && sqlite3_column_int(s, 1) == 0 && text(s, 2) == "BINARY";
         });
    if (have != want || !plain)
      problems->push_back("layout: the index of key " + std::to_string(i) + " is not over the key's columns");
  }
  // A position is never given twice: the sequence must be past every record.
  bool sequence = false;
  // Deleting the newest records may leave the sequence ahead: 12 against a highest position of 10
  // passes, 9 against 10 does not. In an empty file both sides fall back to 0 and pass.
  rows("SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'korvo_record'), 0) >= "
       "coalesce((SELECT max(pos) FROM korvo_record), 0)",
       [&](sqlite3_stmt *s) { sequence = sqlite3_column_int(s, 0) == 1; });
  if (!sequence) problems->push_back("layout: the sequence of positions is behind the records");
}

}  // namespace

// Loads count records, laid end to end at the file's record length, in one transaction committed
// only after the last. failedIndex is set to 0 when the transaction cannot begin, to the record's
// index when an insert fails and to count when the commit fails; the earlier argument checks leave
// it untouched. failedKey stays -1 except after a failed insert, when it takes keys.clash.
int16_t BulkInsert(void *posBlock, uint8_t *records, std::size_t count, std::size_t *failedIndex,
                   void (*progress)(std::size_t, void *), void *ctx, int *failedKey) {
  return Guarded([&]() -> int16_t {
    if (failedKey != nullptr) *failedKey = -1;
    Handle *h = FindHandle(posBlock);
    if (h == nullptr) return BSTATUS_NO_OPEN;
    if (h->readOnly) return BSTATUS_ACCESS_DENIED;
    if (records == nullptr && count != 0) return BSTATUS_DATA_BUFFER;
    File &f = *h->file;
    const std::size_t len = f.spec().recordLength;
    // The handle loses its place before the transaction begins, so it is gone even when the load
    // then fails.
    h->cursor = Cursor{};
    WriteTxn txn(f);
    if (const int16_t st = txn.Begin()) {
      if (failedIndex != nullptr) *failedIndex = 0;
      return st;
    }
    KeyForms keys;
    for (std::size_t i = 0; i < count; ++i) {
      int64_t pos = 0;
      if (const int16_t st = InsertRecord(f, records + i * len, &keys, &pos)) {
        if (failedIndex != nullptr) *failedIndex = i;
        if (failedKey != nullptr) *failedKey = keys.clash;
        return st;
      }
      // Called with the engine lock held, so the callback must not call back into these entry
      // points. For 20000 records it hears 8192 and 16384 here, before anything is committed, and
      // 20000 after the commit.
      if (progress != nullptr && (i + 1) % 8192 == 0) progress(i + 1, ctx);
    }
    if (const int16_t st = txn.Commit()) {
      if (failedIndex != nullptr) *failedIndex = count;
      return st;
    }
    if (progress != nullptr) progress(count, ctx);
    return BSTATUS_SUCCESS;
  });
}

int16_t SetToolData(void *posBlock, const std::string &name, const std::string &value) {
  return Guarded([&]() -> int16_t {
    Handle *h = FindHandle(posBlock);
    if (h == nullptr) return BSTATUS_NO_OPEN;
    if (h->readOnly) return BSTATUS_ACCESS_DENIED;
    File &f = *h->file;
    WriteTxn txn(f);
    if (const int16_t st = txn.Begin()) return st;
    int16_t st = 0;
    // The statement belongs to the file and is reused: it is reset here, not finalized.
    sqlite3_stmt *s = f.Query(FileQuery::ToolSet, &st);
    if (s == nullptr) return st;
    {
      // SQLITE_STATIC makes SQLite read name and value in place, so they must outlive the
      // bindings. The scope clears those, and resets the statement, before the commit.
      StmtScope scope(s);
      sqlite3_bind_text(s, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_blob(s, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
      const int rc = sqlite3_step(s);
      if (rc != SQLITE_DONE) return StatusFromSqlite(rc);
    }
    return txn.Commit();
  });
}

int16_t GetToolData(void *posBlock, const std::string &name, std::string *value) {
  return Guarded([&]() -> int16_t {
    // Cleared first, so a failure does not leave the caller with an old value.
    value->clear();
    Handle *h = FindHandle(posBlock);
    if (h == nullptr) return BSTATUS_NO_OPEN;
    int16_t st = 0;
    sqlite3_stmt *s = h->file->Query(FileQuery::ToolGet, &st);
    if (s == nullptr) return st;
    StmtScope scope(s);
    sqlite3_bind_text(s, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(s);
    // No row means the name was never stored or is gone. A stored empty value also leaves value
    // empty, so only the status tells the two apart.
    if (rc == SQLITE_DONE) return BSTATUS_KEY_NOT_FOUND;
    if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
    // The column's memory belongs to the statement and is lost at its reset, so the bytes are
    // copied before scope ends.
    value->assign(static_cast<const char *>(sqlite3_column_blob(s, 0)),
                  static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
    return BSTATUS_SUCCESS;
  });
}

// Adds what it finds to problems and goes on after each finding, so one call lists the damage to
// the database, the layout and the records together. Only a file that cannot be opened ends it
// early.
int16_t CheckFile(const std::string &path, std::vector<std::string> *problems) {
  return Guarded([&]() -> int16_t {
    std::unique_ptr<File> f;
    if (const int16_t st = File::Open(path, &f)) {
      problems->push_back(st == BSTATUS_NOT_OUR_FILE ? "not a record-manager file"
                          : st == BSTATUS_FILE_NOT_FOUND ? "file not found"
                                                         : "the file's layout is damaged");
      return st;
    }
    sqlite3 *db = f->db();
    // The caller's list may already hold entries; the result depends only on those added from here
    // on.
    const std::size_t before = problems->size();
    int rc = SQLITE_OK;

    sqlite3_stmt *s = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
    while (s != nullptr && (rc = sqlite3_step(s)) == SQLITE_ROW) {
      // A sound database answers with the single row "ok"; other rows each describe a fault.
      const char *line = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
      if (line != nullptr && std::strcmp(line, "ok") != 0) problems->push_back(std::string("database: ") + line);
    }
    if (rc != SQLITE_DONE) problems->push_back(std::string("database: ") + sqlite3_errstr(rc));
    sqlite3_finalize(s);

    const FileSpec &spec = f->spec();
    CheckLayout(db, spec, problems);

    // Every record: its length, each key column against the key the record
    // itself holds, and the numbers beside them.
    std::string sql = "SELECT pos, data";
    // Key i is read from column 2 + i, and the type test follows the last key. With two keys the
    // columns are pos, data, k0, k1 and the test, in column 4.
    for (std::size_t i = 0; i < spec.keys.size(); ++i) sql += ", k" + std::to_string(i);
    sql += ", typeof(ver) = 'integer'";
    for (std::size_t i = 0; i < spec.keys.size(); ++i) sql += " AND typeof(d" + std::to_string(i) + ") = 'integer'";
    sql += " FROM korvo_record ORDER BY pos";
    s = nullptr;
    rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    std::string form;
    std::size_t reported = 0;
    while (s != nullptr && (rc = sqlite3_step(s)) == SQLITE_ROW) {
      const int64_t pos = sqlite3_column_int64(s, 0);
      auto report = [&](const std::string &what) {
        // Counts every finding but lists the first 100: of 130, the other 30 appear only in the
        // closing "more" line.
        if (++reported <= 100) problems->push_back("record at position " + std::to_string(pos) + ": " + what);
      };
      if (sqlite3_column_bytes(s, 1) != spec.recordLength) {
        report("length " + std::to_string(sqlite3_column_bytes(s, 1)) + " instead of " +
               std::to_string(spec.recordLength));
        // The keys are taken from fixed places in the record, so a short one could be read past
        // its end.
        continue;
      }
      if (sqlite3_column_int(s, static_cast<int>(2 + spec.keys.size())) != 1)
        report("version or duplicate number is not a number");
      const auto *rec = static_cast<const uint8_t *>(sqlite3_column_blob(s, 1));
      for (std::size_t i = 0; i < spec.keys.size(); ++i) {
        // Builds the key anew from the record's own bytes, in the form the column should hold.
        NormaliseRecordKey(spec.keys[i], rec, &form);
        const int col = static_cast<int>(2 + i);
        // Sizes are compared first, so memcmp stays within both buffers.
        if (sqlite3_column_bytes(s, col) != static_cast<int>(form.size()) ||
            std::memcmp(sqlite3_column_blob(s, col), form.data(), form.size()) != 0)
          report("key " + std::to_string(i) + " index does not match the record");
      }
    }
    // Also reached when the query could not be prepared, as when a key's column is missing.
    if (rc != SQLITE_DONE) problems->push_back(std::string("records: ") + sqlite3_errstr(rc));
    sqlite3_finalize(s);
    if (reported > 100) problems->push_back("... and " + std::to_string(reported - 100) + " more");
    return problems->size() == before ? int16_t{BSTATUS_SUCCESS} : int16_t{BSTATUS_IO_ERROR};
  });
}

}  // namespace korvo::recmgr
