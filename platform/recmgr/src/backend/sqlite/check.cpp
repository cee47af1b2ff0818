// The file check of files on disk: SQLite's own integrity check, the
// layout, and every record against its key columns.
#include <korvo/btrcall.h>

#include <cstring>

#include "layout/keys.h"
#include "layout/record_codec.h"
#include "backend/sqlite/sqlite_storage.h"
#include "backend/sqlite/disk_files.h"

namespace korvo::recmgr {

// Checks one storage file in three passes over a single connection and adds a line to problems for
// what it finds. A file that cannot be opened, or whose owner name does not match, ends the check
// at once with that status and one line. Otherwise SQLite's integrity check, the layout comparison
// and the record scan run in turn, and a failure in one does not stop the next. The result is
// success only when no pass added a line.
int16_t CheckDiskStorage(const std::string &name, const std::string *ownerName, std::vector<std::string> *problems,
                         const CheckCounter &counter) {
  std::unique_ptr<SqliteStorage> f;
  int16_t st = SqliteStorage::Open(name, ownerName, &f, SqliteStorage::Layout::Skip);
  // A file with an owner mode passes without a name only if that mode allows reading without one;
  // for the rest a null ownerName fails just as a wrong one does.
  if (st == BSTATUS_SUCCESS && f->ownerMode() != owner::kNone && !owner::ReadsWithoutName(f->ownerMode()) &&
      (ownerName == nullptr || !f->OwnerNameIs(*ownerName)))
    st = BSTATUS_INVALID_OWNER;
  if (st != BSTATUS_SUCCESS) {
    problems->push_back(st == BSTATUS_NOT_OUR_FILE     ? "not a record-manager file"
                        : st == BSTATUS_FILE_NOT_FOUND ? "file not found"
                        : st == BSTATUS_INVALID_OWNER  ? "the owner's name is missing or wrong"
                                                       : "the file's layout is damaged");
    return st;
  }
  sqlite3 *db = f->db();
  // The caller's vector may already hold lines, so the outcome is judged by growth, not by
  // emptiness.
  const std::size_t before = problems->size();
  int rc = SQLITE_OK;

  // SQLite's own check reads every page before the first record is
  // counted: the caller hears of it as 0 records checked, now and then.
  if (counter.report != nullptr)
    sqlite3_progress_handler(
        db, 1 << 16,
        [](void *c) {
          const auto *k = static_cast<const CheckCounter *>(c);
          k->report(0, k->ctx);
          // Any other value would make SQLite interrupt the running statement.
          return 0;
        },
        const_cast<CheckCounter *>(&counter));
  sqlite3_stmt *s = nullptr;
  rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
  // When prepare fails, s stays null, the loop is skipped and rc still holds the error, which the
  // test after the loop reports.
  while (s != nullptr && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    const char *line = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    if (line != nullptr && std::strcmp(line, "ok") != 0) problems->push_back(std::string("database: ") + line);
  }
  if (rc != SQLITE_DONE) problems->push_back(std::string("database: ") + sqlite3_errstr(rc));
  sqlite3_finalize(s);
  // Taken off before the scan, whose own count would otherwise be mixed with reports of 0.
  sqlite3_progress_handler(db, 0, nullptr, nullptr);

  const FileSpec &spec = f->spec();
  for (std::string &p : schema::LayoutProblems(db, spec, f->format())) problems->push_back(std::move(p));

  // Every record: its length, each key column against the key the record
  // itself holds, and the numbers beside them.
  const std::size_t keys = spec.keys.size();
  std::string sql = "SELECT pos, data";
  // A dropped key's column is selected as nothing; format 2's retired key 0
  // holds its position's form.
  for (std::size_t i = 0; i < keys; ++i)
    sql += schema::HasKeyColumns(spec, f->format(), i) ? ", " + schema::KeyColumn(i) : std::string(", NULL");
  // One column that is 1 only if every test holds. SQLite stores values by their own type, so a
  // column may hold text where a number belongs.
  sql += ", typeof(pos) = 'integer' AND typeof(ver) = 'integer'";
  for (std::size_t i = 0; i < keys; ++i)
    if (spec.keys[i].present()) sql += " AND typeof(" + schema::DupColumn(i) + ") = 'integer'";
  sql += std::string(" FROM ") + schema::kRecordTable + " ORDER BY pos";
  constexpr int kPosCol = 0, kDataCol = 1, kFirstFormCol = 2;
  // The NULL chosen for a dropped key keeps key i at column 2 + i: with three keys the forms are
  // columns 2 to 4 and this is column 5.
  const int numbersCol = static_cast<int>(kFirstFormCol + keys);
  s = nullptr;
  rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  std::string form;
  std::vector<uint8_t> unpacked;
  std::size_t reported = 0;
  constexpr std::size_t kMostReported = 100;
  std::size_t checked = 0;
  while (s != nullptr && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    counter.Checked(++checked);
    const int64_t pos = sqlite3_column_int64(s, kPosCol);
    auto report = [&](const std::string &what) {
      // Counts past the limit without storing: 130 reports leave 100 lines and a closing "... and
      // 30 more".
      if (++reported <= kMostReported) problems->push_back("record at position " + std::to_string(pos) + ": " + what);
    };
    const uint8_t *rec = nullptr;
    std::size_t length = 0;
    if (!UnpackRecord(spec, sqlite3_column_blob(s, kDataCol), static_cast<std::size_t>(sqlite3_column_bytes(s, kDataCol)),
                      &unpacked, &rec, &length)) {
      report("compressed record does not inflate");
      continue;
    }
    // Must come before the keys are read, since NormaliseRecordKey gets the record without its
    // length.
    if (!spec.Fits(length)) {
      report("length " + std::to_string(length) + " instead of " + std::to_string(spec.recordLength) +
             (spec.variable ? " to " + std::to_string(spec.MaxRecord()) : ""));
      continue;
    }
    if (sqlite3_column_int(s, numbersCol) != 1) report("position, version or duplicate number is not a number");
    for (std::size_t i = 0; i < keys; ++i) {
      const int col = static_cast<int>(kFirstFormCol + i);
      if (spec.keys[i].present()) {
        // False means the key leaves this record out, so its column must be NULL.
        if (!NormaliseRecordKey(spec.keys[i], rec, &form)) {
          if (sqlite3_column_type(s, col) != SQLITE_NULL) report("key " + std::to_string(i) + " holds a record it leaves out");
          continue;
        }
      } else if (schema::HasKeyColumns(spec, f->format(), i)) {
        form = schema::RetiredKeyForm(pos);
      } else {
        continue;
      }
      // The sizes are compared first, so memcmp never reads past the stored form.
      if (sqlite3_column_type(s, col) != SQLITE_BLOB || sqlite3_column_bytes(s, col) != static_cast<int>(form.size()) ||
          std::memcmp(sqlite3_column_blob(s, col), form.data(), form.size()) != 0)
        report("key " + std::to_string(i) + " index does not match the record");
    }
  }
  // Catches a failed prepare as well as a scan that broke off, after which later records went
  // unchecked.
  if (rc != SQLITE_DONE) problems->push_back(std::string("records: ") + sqlite3_errstr(rc));
  sqlite3_finalize(s);
  if (reported > kMostReported)
    problems->push_back("... and " + std::to_string(reported - kMostReported) + " more");
  return problems->size() == before ? int16_t{BSTATUS_SUCCESS} : int16_t{BSTATUS_IO_ERROR};
}

}  // namespace korvo::recmgr
