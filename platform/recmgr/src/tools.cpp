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

template <typename Fn>
int16_t Guarded(Fn &&fn) {
  try {
    std::lock_guard<std::mutex> lock(EngineLock());
    return fn();
  } catch (...) {
    return BSTATUS_IO_ERROR;
  }
}

}  // namespace

int16_t BulkInsert(void *posBlock, uint8_t *records, std::size_t count, std::size_t *failedIndex,
                   void (*progress)(std::size_t, void *), void *ctx) {
  return Guarded([&]() -> int16_t {
    Handle *h = FindHandle(posBlock);
    if (h == nullptr) return BSTATUS_NO_OPEN;
    if (h->readOnly) return BSTATUS_ACCESS_DENIED;
    if (records == nullptr && count != 0) return BSTATUS_DATA_BUFFER;
    File &f = *h->file;
    const std::size_t len = f.spec().recordLength;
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
        return st;
      }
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
    sqlite3_stmt *s = f.Query(FileQuery::ToolSet, &st);
    if (s == nullptr) return st;
    {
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
    value->clear();
    Handle *h = FindHandle(posBlock);
    if (h == nullptr) return BSTATUS_NO_OPEN;
    int16_t st = 0;
    sqlite3_stmt *s = h->file->Query(FileQuery::ToolGet, &st);
    if (s == nullptr) return st;
    StmtScope scope(s);
    sqlite3_bind_text(s, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return BSTATUS_KEY_NOT_FOUND;
    if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
    value->assign(static_cast<const char *>(sqlite3_column_blob(s, 0)),
                  static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
    return BSTATUS_SUCCESS;
  });
}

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
    const std::size_t before = problems->size();
    int rc = SQLITE_OK;

    sqlite3_stmt *s = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
    while (s != nullptr && (rc = sqlite3_step(s)) == SQLITE_ROW) {
      const char *line = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
      if (line != nullptr && std::strcmp(line, "ok") != 0) problems->push_back(std::string("database: ") + line);
    }
    if (rc != SQLITE_DONE) problems->push_back(std::string("database: ") + sqlite3_errstr(rc));
    sqlite3_finalize(s);

    // Every record: its length, and each key column against the key the
    // record itself holds.
    const FileSpec &spec = f->spec();
    std::string sql = "SELECT pos, data";
    for (std::size_t i = 0; i < spec.keys.size(); ++i) sql += ", k" + std::to_string(i);
    sql += " FROM korvo_record ORDER BY pos";
    s = nullptr;
    rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    std::string form;
    std::size_t reported = 0;
    while (s != nullptr && (rc = sqlite3_step(s)) == SQLITE_ROW) {
      const int64_t pos = sqlite3_column_int64(s, 0);
      auto report = [&](const std::string &what) {
        if (++reported <= 100) problems->push_back("record at position " + std::to_string(pos) + ": " + what);
      };
      if (sqlite3_column_bytes(s, 1) != spec.recordLength) {
        report("length " + std::to_string(sqlite3_column_bytes(s, 1)) + " instead of " +
               std::to_string(spec.recordLength));
        continue;
      }
      const auto *rec = static_cast<const uint8_t *>(sqlite3_column_blob(s, 1));
      for (std::size_t i = 0; i < spec.keys.size(); ++i) {
        NormaliseRecordKey(spec.keys[i], rec, &form);
        const int col = static_cast<int>(2 + i);
        if (sqlite3_column_bytes(s, col) != static_cast<int>(form.size()) ||
            std::memcmp(sqlite3_column_blob(s, col), form.data(), form.size()) != 0)
          report("key " + std::to_string(i) + " index does not match the record");
      }
    }
    if (rc != SQLITE_DONE) problems->push_back(std::string("records: ") + sqlite3_errstr(rc));
    sqlite3_finalize(s);
    if (reported > 100) problems->push_back("... and " + std::to_string(reported - 100) + " more");
    return problems->size() == before ? int16_t{BSTATUS_SUCCESS} : int16_t{BSTATUS_IO_ERROR};
  });
}

}  // namespace korvo::recmgr
