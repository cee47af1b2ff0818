#include "backend/sqlite/schema.h"

#include "backend/shared/key_sql.h"

#include <cstdio>

namespace korvo::recmgr::schema {
namespace {

std::string Numbered(const char *prefix, std::size_t key) {
  std::string s(prefix);
  s += std::to_string(key);  // not prefix + to_string(): g++ 12 -O3 warns falsely on that
  return s;
}

std::string Param(int i) { return "?" + std::to_string(i); }

// Runs `sql` with `bind` applied and calls onRow for every row; a failure
// becomes a problem line.
template <typename Bind, typename OnRow>
void Rows(sqlite3 *db, const std::string &sql, Bind &&bind, OnRow &&onRow, std::vector<std::string> *problems) {
  sqlite3_stmt *s = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  if (s != nullptr) bind(s);
  while (s != nullptr && (rc = sqlite3_step(s)) == SQLITE_ROW) onRow(s);
  if (rc != SQLITE_DONE) problems->push_back("layout: " + std::string(sqlite3_errstr(rc)));
  sqlite3_finalize(s);
}

std::string Text(sqlite3_stmt *s, int col) {
  const unsigned char *t = sqlite3_column_text(s, col);
  return t != nullptr ? std::string(reinterpret_cast<const char *>(t)) : std::string();
}

}  // namespace

const char *FormatName(Format f) { return f == Format::V1 ? "korvo-recmgr 1" : "korvo-recmgr 2"; }

bool ParseFormat(const std::string &name, Format *out) {
  for (const Format f : {Format::V1, Format::V2}) {
    if (name == FormatName(f)) {
      *out = f;
      return true;
    }
  }
  return false;
}

std::string PlacesName(int path) {
  return path < 0 ? std::string("places physical") : Numbered("places key ", static_cast<std::size_t>(path));
}

std::string KeyColumn(std::size_t key) { return Numbered("k", key); }
std::string DupColumn(std::size_t key) { return Numbered("d", key); }
std::string KeyIndex(std::size_t key) { return Numbered("korvo_key", key); }

int FormColumnAt(const FileSpec &spec, std::size_t key) {
  int col = kData + 1;
  for (std::size_t i = 0; i < key; ++i) col += spec.keys[i].present() ? 2 : 0;
  return col;
}

bool HasKeyColumns(const FileSpec &spec, Format format, std::size_t key) {
  return spec.keys[key].present() || (format == Format::V2 && key == 0);
}

std::string RetiredKeyForm(int64_t pos) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%010lld", static_cast<long long>(pos));
  return digits;
}

namespace {

// A null key's form column is NULL for the records it leaves out, which
// every comparison with a form passes by.
std::string FormColumnType(const KeyDef &key) { return key.null == NullKey::None ? " BLOB NOT NULL" : " BLOB"; }

}  // namespace

std::string AddKeySql(const KeyDef &def, std::size_t key) {
  // The default only lets SQLite add a NOT NULL column to the rows there
  // are; the same transaction fills it before it commits.
  const std::string alter = std::string("ALTER TABLE ") + kRecordTable + " ADD COLUMN ";
  const std::string form = def.null == NullKey::None ? " BLOB NOT NULL DEFAULT x''" : " BLOB";
  return alter + KeyColumn(key) + form + ";" + alter + DupColumn(key) + " INTEGER NOT NULL DEFAULT 0;";
}

std::string IndexKeySql(const FileSpec &spec, std::size_t key) {
  return "CREATE UNIQUE INDEX " + KeyIndex(key) + " ON " + kRecordTable + "(" + KeyColumn(key) +
         (spec.keys[key].duplicates ? ", " + DupColumn(key) : std::string()) + ");";
}

std::string DropKeySql(Format format, std::size_t key) {
  if (format == Format::V2 && key == 0) {
    return std::string("UPDATE ") + kRecordTable + " SET " + KeyColumn(0) + " = CAST(printf('%010d', pos) AS BLOB), " +
           DupColumn(0) + " = 0;";
  }
  const std::string alter = std::string("ALTER TABLE ") + kRecordTable + " DROP COLUMN ";
  return "DROP INDEX " + KeyIndex(key) + ";" + alter + KeyColumn(key) + ";" + alter + DupColumn(key) + ";";
}

std::string KeySql(const FileSpec &spec, KeyQuery q, std::size_t key) {
  const KeySqlParts o(spec, key,
                      {kRecordTable, KeyColumn(key), DupColumn(key), Param(kFormParam), Param(kDupParam), "x''"});
  const bool dup = o.duplicates();
  const std::string &k = o.k(), &d = o.d(), &table = o.table();
  const std::string form = Param(kFormParam);
  // A unique key's duplicate number is always 0: a column less per row read ahead.
  const std::string runCols = "SELECT pos, ver, data, " + k + (dup ? ", " + d : std::string()) + " FROM " + table + " ";
  // Without the form, a duplicate number stands in its column (kForm).
  const std::string recordRunCols = "SELECT pos, ver, data" + (dup ? ", " + d : std::string()) + " FROM " + table + " ";
  const std::string atOrAfter = "WHERE " + o.AtOrAfter();
  const std::string beforeTo = o.Compare("<", Param(kToFormParam), Param(kToDupParam));
  static_assert(static_cast<int>(KeyQuery::LessOrEqual) == static_cast<int>(Seek::LessOrEqual));
  switch (q) {
    // The first queries are the seeks, in Seek's order, Equal apart.
    case KeyQuery::First: case KeyQuery::Last: case KeyQuery::After: case KeyQuery::Before:
    case KeyQuery::Greater: case KeyQuery::GreaterOrEqual: case KeyQuery::Less: case KeyQuery::LessOrEqual:
      return o.SeekSql(static_cast<Seek>(q));
    // No LIMIT: the reader stops stepping where the run ends, and a LIMIT
    // costs a counter per row.
    case KeyQuery::AfterRun: return runCols + o.after() + o.asc();
    case KeyQuery::BeforeRun: return runCols + o.before() + o.desc();
    case KeyQuery::AfterRecordRun: return recordRunCols + o.after() + o.asc();
    case KeyQuery::BeforeRecordRun: return recordRunCols + o.before() + o.desc();
    // The row found has the form sought: Equal reads neither it nor, on a
    // unique key, the duplicate number (kEqualDup), a fifth less work.
    case KeyQuery::Equal:
      return dup ? "SELECT pos, ver, data, " + d + " FROM " + table + " WHERE " + k + " = " + form + o.asc() + o.kOne
                 : "SELECT pos, ver, data FROM " + table + " WHERE " + k + " = " + form;
    case KeyQuery::MaxDup: return o.MaxDup();
    case KeyQuery::Distinct: return o.Distinct();
    case KeyQuery::MaxValue: return o.MaxValue(spec, key);
    // From a pair on, which (x'', 0) is before every form and after NULL.
    // OFFSET passes rows by without reading their columns: far cheaper a row
    // than a count.
    case KeyQuery::AtRank: return o.Columns() + atOrAfter + o.asc() + " LIMIT 1 OFFSET " + Param(kRankParam);
    // A unique key's index holds no duplicate number: 0 spares the table.
    case KeyQuery::MarkAt:
      return "SELECT " + k + ", " + (dup ? d : std::string("0")) + " FROM " + table + " " + atOrAfter + o.asc() +
             " LIMIT 1 OFFSET " + Param(kRankParam);
    case KeyQuery::Between: return "SELECT count(*) FROM " + table + " " + atOrAfter + " AND " + beforeTo;
    case KeyQuery::Count_: break;
  }
  return {};
}

std::string FileSql(const FileSpec &spec, FileQuery q, Format format) {
  const std::size_t n = spec.keys.size();
  const std::string table = kRecordTable;
  switch (q) {
    case FileQuery::ByPos: {
      std::string s = "SELECT pos, ver, data";
      for (std::size_t i = 0; i < n; ++i)
        if (spec.keys[i].present()) s += ", " + KeyColumn(i) + ", " + DupColumn(i);
      return s + " FROM " + table + " WHERE pos = ?1";
    }
    case FileQuery::StepFirst: return "SELECT pos, ver, data FROM " + table + " ORDER BY pos LIMIT 1";
    case FileQuery::StepLast: return "SELECT pos, ver, data FROM " + table + " ORDER BY pos DESC LIMIT 1";
    case FileQuery::StepNext: return "SELECT pos, ver, data FROM " + table + " WHERE pos > ?1 ORDER BY pos LIMIT 1";
    case FileQuery::StepPrev:
      return "SELECT pos, ver, data FROM " + table + " WHERE pos < ?1 ORDER BY pos DESC LIMIT 1";
    case FileQuery::StepNextRun:
      return "SELECT pos, ver, data FROM " + table + " WHERE pos > ?1 ORDER BY pos LIMIT ?2";
    case FileQuery::StepPrevRun:
      return "SELECT pos, ver, data FROM " + table + " WHERE pos < ?1 ORDER BY pos DESC LIMIT ?2";
    case FileQuery::Insert: {
      std::string cols = "ver, data", vals = "1, " + Param(kRecordParam);
      for (std::size_t i = 0; i < n; ++i) {
        if (!HasKeyColumns(spec, format, i)) continue;
        cols += ", " + KeyColumn(i) + ", " + DupColumn(i);
        vals += ", " + Param(FormParam(i)) + ", " + Param(DupParam(i));
      }
      if (format == Format::V2) {
        cols += ", pos";
        vals += ", " + Param(PosParam(n));
      }
      return "INSERT INTO " + table + "(" + cols + ") VALUES (" + vals + ")";
    }
    case FileQuery::Update: {
      std::string s = "UPDATE " + table + " SET ver = ver + 1, data = " + Param(kRecordParam);
      for (std::size_t i = 0; i < n; ++i)
        if (spec.keys[i].present())  // a retired key 0 keeps its value: the position does not change
          s += ", " + KeyColumn(i) + " = " + Param(FormParam(i)) + ", " + DupColumn(i) + " = " + Param(DupParam(i));
      return s + " WHERE pos = " + Param(PosParam(n));
    }
    case FileQuery::Delete: return "DELETE FROM " + table + " WHERE pos = ?1";
    case FileQuery::RecordCount: return "SELECT count(*) FROM " + table;
    case FileQuery::AtRank: return "SELECT pos, ver, data FROM " + table + " WHERE pos >= ?1 ORDER BY pos LIMIT 1 OFFSET ?2";
    case FileQuery::MarkAt: return "SELECT pos FROM " + table + " WHERE pos >= ?1 ORDER BY pos LIMIT 1 OFFSET ?2";
    case FileQuery::Between: return "SELECT count(*) FROM " + table + " WHERE pos >= ?1 AND pos < ?2";
    case FileQuery::Changes:
      return std::string("SELECT coalesce((SELECT value FROM ") + kMetaTable + " WHERE name = '" + kChangesName +
             "'), 0)";
    case FileQuery::KeepChanges:
      return std::string("INSERT INTO ") + kMetaTable + "(name, value) VALUES ('" + kChangesName +
             "', ?1) ON CONFLICT (name) DO UPDATE SET value = value + ?1";
    case FileQuery::ToolGet: return std::string("SELECT value FROM ") + kToolTable + " WHERE name = ?1";
    case FileQuery::ToolSet: return std::string("INSERT OR REPLACE INTO ") + kToolTable + "(name, value) VALUES (?1, ?2)";
    case FileQuery::MetaGet: return std::string("SELECT value FROM ") + kMetaTable + " WHERE name = ?1";
    case FileQuery::MetaSet: return std::string("INSERT OR REPLACE INTO ") + kMetaTable + "(name, value) VALUES (?1, ?2)";
    case FileQuery::Begin: return "BEGIN IMMEDIATE";
    case FileQuery::Commit: return "COMMIT";
    case FileQuery::Count_: break;
  }
  return {};
}

std::string PositionsSql() {
  return std::string("SELECT (SELECT value FROM ") + kMetaTable + " WHERE name = '" + kLastPosName +
         "'), coalesce((SELECT max(pos) FROM " + kRecordTable + "), 0)";
}

std::string KeepPositionSql() {
  return std::string("UPDATE ") + kMetaTable + " SET value = ?1 WHERE name = '" + kLastPosName + "' AND value < ?1";
}

std::string CreateSql(const FileSpec &spec, Format format) {
  std::string sql = std::string("CREATE TABLE ") + kMetaTable +
                    "(name TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
                    "CREATE TABLE " + kToolTable + "(name TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;";
  std::size_t firstIndexed = 0;
  if (format == Format::V1) {
    sql += std::string("CREATE TABLE ") + kRecordTable +
           "(pos INTEGER PRIMARY KEY AUTOINCREMENT, ver INTEGER NOT NULL, data BLOB NOT NULL";
    for (std::size_t i = 0; i < spec.keys.size(); ++i)
      if (spec.keys[i].present())
        sql += ", " + KeyColumn(i) + FormColumnType(spec.keys[i]) + ", " + DupColumn(i) + " INTEGER NOT NULL";
    sql += ");";
  } else {
    // Key 0's columns first: they are the row's key, and the record comes
    // next, so that reading it parses the least of the row. A file made
    // without a key 0 keeps RetiredKeyForm there, as one whose key 0 was dropped.
    const std::string k0 = KeyColumn(0), d0 = DupColumn(0);
    sql += std::string("CREATE TABLE ") + kRecordTable + "(" + k0 + " BLOB NOT NULL, " + d0 +
           " INTEGER NOT NULL, pos INTEGER NOT NULL, ver INTEGER NOT NULL, data BLOB NOT NULL";
    for (std::size_t i = 1; i < spec.keys.size(); ++i)
      if (spec.keys[i].present())
        sql += ", " + KeyColumn(i) + FormColumnType(spec.keys[i]) + ", " + DupColumn(i) + " INTEGER NOT NULL";
    sql += ", PRIMARY KEY (" + k0 + (spec.keys[0].duplicates ? ", " + d0 : std::string()) + ")) WITHOUT ROWID;";
    sql += std::string("CREATE UNIQUE INDEX ") + kPosIndex + " ON " + kRecordTable + "(pos);";
    sql += std::string("INSERT INTO ") + kMetaTable + "(name, value) VALUES ('" + kLastPosName + "', 0);";
    firstIndexed = 1;
  }
  for (std::size_t i = firstIndexed; i < spec.keys.size(); ++i)
    if (spec.keys[i].present()) sql += IndexKeySql(spec, i);
  return sql;
}

namespace {

// The index `name` on korvo_record must be unique over all records and over
// exactly `want`, ascending, in plain byte order. `what` names it in a problem.
void CheckIndex(sqlite3 *db, const std::string &name, const std::vector<std::string> &want, const std::string &what,
                std::vector<std::string> *problems) {
  const auto bindName = [&](sqlite3_stmt *s) { sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT); };
  bool found = false;
  Rows(db, std::string("SELECT \"unique\", partial FROM pragma_index_list('") + kRecordTable + "') WHERE name = ?1",
       bindName, [&](sqlite3_stmt *s) {
         found = true;
         if (sqlite3_column_int(s, 0) != 1 || sqlite3_column_int(s, 1) != 0)
           problems->push_back("layout: the index of " + what + " is not unique over all records");
       }, problems);
  if (!found) {
    problems->push_back("layout: the index of " + what + " is missing");
    return;
  }
  std::vector<std::string> have;
  bool plain = true;
  Rows(db, "SELECT name, \"desc\", coll FROM pragma_index_xinfo(?1) WHERE key ORDER BY seqno", bindName,
       [&](sqlite3_stmt *s) {
         have.push_back(Text(s, 0));
         plain = plain && sqlite3_column_int(s, 1) == 0 && Text(s, 2) == "BINARY";
       }, problems);
  if (have != want || !plain) problems->push_back("layout: the index of " + what + " is not over its columns");
}

}  // namespace

std::vector<std::string> LayoutProblems(sqlite3 *db, const FileSpec &spec, Format format) {
  std::vector<std::string> problems;
  const auto none = [](sqlite3_stmt *) {};
  bool toolTable = false;
  Rows(db, "SELECT type, name FROM sqlite_schema", none, [&](sqlite3_stmt *s) {
    if (Text(s, 0) == "trigger") problems.push_back("layout: a trigger " + Text(s, 1) + " that is not ours");
    if (Text(s, 0) == "table" && Text(s, 1) == kToolTable) toolTable = true;
  }, &problems);
  if (!toolTable) problems.push_back("layout: the table of tool data is missing");
  // Format 2's key 0 is the table's own key: the index SQLite keeps for it.
  std::string clustered;
  if (format == Format::V2) {
    bool withoutRowid = false;
    Rows(db, std::string("SELECT wr FROM pragma_table_list('") + kRecordTable + "')", none,
         [&](sqlite3_stmt *s) { withoutRowid = sqlite3_column_int(s, 0) == 1; }, &problems);
    Rows(db, std::string("SELECT name FROM pragma_index_list('") + kRecordTable + "') WHERE origin = 'pk'", none,
         [&](sqlite3_stmt *s) { clustered = Text(s, 0); }, &problems);
    if (!withoutRowid || clustered.empty())
      problems.push_back("layout: the records are not kept in the order of key 0");
    CheckIndex(db, kPosIndex, {"pos"}, "positions", &problems);
  }
  for (std::size_t i = 0; i < spec.keys.size(); ++i) {
    if (!spec.keys[i].present()) continue;
    std::vector<std::string> want{KeyColumn(i)};
    if (spec.keys[i].duplicates) want.push_back(DupColumn(i));
    const std::string what = "key " + std::to_string(i);
    if (format == Format::V2 && i == 0) {
      if (!clustered.empty()) CheckIndex(db, clustered, want, what, &problems);
    } else {
      CheckIndex(db, KeyIndex(i), want, what, &problems);
    }
  }
  // A position is never given twice: the sequence must be past every record.
  const std::string sequence =
      format == Format::V1 ? std::string("SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name = '") +
                                 kRecordTable + "'), 0) >= coalesce((SELECT max(pos) FROM " + kRecordTable + "), 0)"
                           : std::string("SELECT typeof(value) = 'integer' AND value >= coalesce((SELECT max(pos) FROM ") +
                                 kRecordTable + "), 0) FROM " + kMetaTable + " WHERE name = '" + kLastPosName + "'";
  bool ahead = false;
  Rows(db, sequence, none, [&](sqlite3_stmt *s) { ahead = sqlite3_column_int(s, 0) == 1; }, &problems);
  if (!ahead) problems.push_back("layout: the sequence of positions is behind the records");
  return problems;
}

}  // namespace korvo::recmgr::schema
