#include "backend/postgres/pg_schema.h"

#include "backend/postgres/connection.h"
#include "backend/shared/key_sql.h"

namespace korvo::recmgr::pg {
namespace {

std::string Numbered(const char *prefix, std::size_t n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

std::string Form(std::size_t key) { return Numbered("k", key); }
std::string Dup(std::size_t key) { return Numbered("d", key); }
std::string Param(std::size_t i) { return Numbered("$", i); }

// A null key's form is NULL for the records it leaves out, which every
// comparison with a form passes by.
std::string FormType(const KeyDef &key) { return key.null == NullKey::None ? " bytea NOT NULL" : " bytea"; }

}  // namespace

std::string RecordTable(int64_t id) { return "korvo.r" + std::to_string(id); }
std::string ToolTable(int64_t id) { return "korvo.t" + std::to_string(id); }
std::string Sequence(int64_t id) { return "korvo.p" + std::to_string(id); }
std::string DupSequence(int64_t id) { return "korvo.d" + std::to_string(id); }
std::string CommitsTable(int64_t id) { return "korvo.c" + std::to_string(id); }

std::string CommitCountSql(int64_t id) { return "(SELECT coalesce(sum(n), 0)::bigint FROM " + CommitsTable(id) + ")"; }

std::string WriteLockSql(int64_t id, bool alone) {
  return std::string(alone ? "SELECT pg_advisory_xact_lock(" : "SELECT pg_advisory_xact_lock_shared(") +
         std::to_string(kWriteClass) + ", " + std::to_string(id) + ")";
}

std::string WriteStartSql(int64_t id) {
  // Every live session has a pid of its own, so no two writers raise one
  // row: writers of a file never wait for each other here.
  const std::string c = CommitsTable(id);
  return "WITH raised AS (INSERT INTO " + c + "(pid, n) VALUES (pg_backend_pid(), 1) ON CONFLICT (pid) DO UPDATE SET n = " +
         c + ".n + 1) SELECT keys_version, pg_current_xact_id()::text::bigint FROM korvo.files WHERE id = $1";
}

std::string FoldCountsSql(int64_t id) {
  // One statement: a reader's snapshot sees the rows before or after, the
  // same sum either way. Row 0 keeps the counts of sessions that are gone.
  const std::string c = CommitsTable(id);
  return "WITH gone AS (DELETE FROM " + c + " WHERE pid <> 0 AND (SELECT count(*) FROM " + c +
         ") > 32 AND pid NOT IN (SELECT pid FROM pg_stat_activity WHERE pid IS NOT NULL) RETURNING n) INSERT INTO " + c +
         "(pid, n) SELECT 0, sum(n) FROM gone HAVING count(*) > 0 ON CONFLICT (pid) DO UPDATE SET n = " + c +
         ".n + excluded.n";
}

std::vector<Oid> KeyTypes() { return {kBytea, kInt8, kInt8}; }

std::string KeySql(int64_t id, const FileSpec &spec, KeyQuery q, std::size_t key) {
  const KeySqlParts o(spec, key, {RecordTable(id), Form(key), Dup(key), "$1", "$2", "''::bytea"});
  const std::string runCols = o.Columns(", " + CommitCountSql(id));
  switch (q) {
    // The first queries are the seeks, in Seek's order.
    case KeyQuery::First: case KeyQuery::Last: case KeyQuery::After: case KeyQuery::Before: case KeyQuery::Equal:
    case KeyQuery::Greater: case KeyQuery::GreaterOrEqual: case KeyQuery::Less: case KeyQuery::LessOrEqual:
      return o.SeekSql(static_cast<Seek>(q));
    case KeyQuery::AfterRun: return runCols + o.after() + o.asc() + " LIMIT $3";
    case KeyQuery::BeforeRun: return runCols + o.before() + o.desc() + " LIMIT $3";
    case KeyQuery::MaxDup: return o.MaxDup();
    case KeyQuery::Distinct: return o.Distinct();
    case KeyQuery::MaxValue: return o.MaxValue(spec, key);
    case KeyQuery::AtRank: return o.Columns() + o.held() + o.asc() + " LIMIT 1 OFFSET $3";
    case KeyQuery::RowsBefore: return "SELECT count(*) FROM " + o.table() + " " + o.before();
    case KeyQuery::Count_: break;
  }
  return {};
}

namespace {

// A duplicate number as the engine gave it, or drawn from the file's
// sequence as the row is written (kDrawnByWrite): rising in the order the
// writes are made, by whichever session, at no round trip of its own.
std::string DupValue(int64_t id, std::size_t param) {
  return "CASE WHEN " + Param(param) + " < 0 THEN nextval('" + DupSequence(id) + "') ELSE " + Param(param) + " END";
}

// The duplicate numbers a write gives back, one column a key with
// duplicates; empty for a file without such keys.
std::string ReturningDups(const FileSpec &spec, const char *first) {
  std::string s;
  for (std::size_t i = 0; i < spec.keys.size(); ++i) {
    if (spec.keys[i].present() && spec.keys[i].duplicates) s += (s.empty() ? first : ", ") + Dup(i);
  }
  return s;
}

}  // namespace

std::string FileSql(int64_t id, const FileSpec &spec, FileQuery q) {
  const std::size_t n = spec.keys.size();
  const std::string table = RecordTable(id), rows = "SELECT pos, ver, data FROM " + table;
  switch (q) {
    case FileQuery::ByPos: case FileQuery::ByPosLocked: {
      // A dropped key's number keeps its place among the columns read.
      std::string s = "SELECT pos, ver, data";
      for (std::size_t i = 0; i < n; ++i)
        s += spec.keys[i].present() ? ", " + Form(i) + ", " + Dup(i) : std::string(", ''::bytea, 0::bigint");
      return s + " FROM " + table + " WHERE pos = $1" + (q == FileQuery::ByPosLocked ? " FOR UPDATE" : "");
    }
    case FileQuery::StepFirst: return rows + " ORDER BY pos LIMIT 1";
    case FileQuery::StepLast: return rows + " ORDER BY pos DESC LIMIT 1";
    case FileQuery::StepNext: return rows + " WHERE pos > $1 ORDER BY pos LIMIT 1";
    case FileQuery::StepPrev: return rows + " WHERE pos < $1 ORDER BY pos DESC LIMIT 1";
    case FileQuery::StepNextRun: case FileQuery::StepPrevRun: {
      const bool next = q == FileQuery::StepNextRun;
      return "SELECT pos, ver, data, " + CommitCountSql(id) + " FROM " + table +
             (next ? " WHERE pos > $1 ORDER BY pos" : " WHERE pos < $1 ORDER BY pos DESC") + " LIMIT $2";
    }
    case FileQuery::Insert: {
      std::string cols = "pos, ver, data", vals = "nextval('" + Sequence(id) + "'), 1, $1";
      for (std::size_t i = 0; i < n; ++i) {
        if (!spec.keys[i].present()) continue;  // its parameters stay, unused
        cols += ", " + Form(i) + ", " + Dup(i);
        vals += ", " + Param(2 + 2 * i) + ", " + (spec.keys[i].duplicates ? DupValue(id, 3 + 2 * i) : Param(3 + 2 * i));
      }
      // A value a unique key has already gives no row instead of an error,
      // which would end the server's transaction: a batch (Insert
      // Extended) keeps the records before it.
      return "INSERT INTO " + table + "(" + cols + ") VALUES (" + vals + ") ON CONFLICT DO NOTHING RETURNING pos" +
             ReturningDups(spec, ", ");
    }
    case FileQuery::Update: {
      std::string s = "UPDATE " + table + " SET ver = ver + 1, data = $1";
      for (std::size_t i = 0; i < n; ++i) {
        if (spec.keys[i].present())
          s += ", " + Form(i) + " = " + Param(2 + 2 * i) + ", " + Dup(i) + " = " +
               (spec.keys[i].duplicates ? DupValue(id, 3 + 2 * i) : Param(3 + 2 * i));
      }
      return s + " WHERE pos = " + Param(2 + 2 * n) + ReturningDups(spec, " RETURNING ");
    }
    case FileQuery::Delete: return "DELETE FROM " + table + " WHERE pos = $1";
    case FileQuery::RecordCount: return "SELECT count(*) FROM " + table;
    case FileQuery::AtRank: return rows + " ORDER BY pos LIMIT 1 OFFSET $1";
    case FileQuery::RowsBefore: return "SELECT count(*) FROM " + table + " WHERE pos < $1";
    case FileQuery::ToolGet: return "SELECT value FROM " + ToolTable(id) + " WHERE name = $1";
    case FileQuery::ToolSet:
      return "INSERT INTO " + ToolTable(id) +
             "(name, value) VALUES ($1, $2) ON CONFLICT (name) DO UPDATE SET value = excluded.value";
    case FileQuery::Count_: break;
  }
  return {};
}

std::vector<Oid> FileTypes(const FileSpec &spec, FileQuery q) {
  switch (q) {
    case FileQuery::ByPos: case FileQuery::ByPosLocked: case FileQuery::StepNext: case FileQuery::StepPrev:
    case FileQuery::Delete: case FileQuery::AtRank: case FileQuery::RowsBefore:
      return {kInt8};
    case FileQuery::Insert: case FileQuery::Update: {
      std::vector<Oid> t{kBytea};
      for (std::size_t i = 0; i < spec.keys.size(); ++i) {
        t.push_back(kBytea);
        t.push_back(kInt8);
      }
      if (q == FileQuery::Update) t.push_back(kInt8);
      return t;
    }
    case FileQuery::StepNextRun: case FileQuery::StepPrevRun: return {kInt8, kInt8};
    case FileQuery::ToolGet: return {kBytea};
    case FileQuery::ToolSet: return {kBytea, kBytea};
    default: return {};
  }
}

std::string CatalogSql() {
  return "CREATE SCHEMA IF NOT EXISTS korvo;"
         "CREATE TABLE IF NOT EXISTS korvo.files(id bigserial PRIMARY KEY, name bytea NOT NULL UNIQUE,"
         " format text NOT NULL, spec bytea NOT NULL, keys bytea NOT NULL DEFAULT '',"
         " keys_version bigint NOT NULL DEFAULT 0, commits bigint NOT NULL DEFAULT 0, owner bytea);"
         // A catalog made before keys could change gains their columns; the
         // check first, so that a catalog in use is not locked by every Create.
         "DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = 'korvo.files'::regclass"
         " AND attname = 'owner') THEN ALTER TABLE korvo.files ADD COLUMN IF NOT EXISTS keys bytea NOT NULL"
         " DEFAULT '', ADD COLUMN IF NOT EXISTS keys_version bigint NOT NULL DEFAULT 0,"
         " ADD COLUMN IF NOT EXISTS commits bigint NOT NULL DEFAULT 0, ADD COLUMN IF NOT EXISTS owner bytea;"
         " END IF; END$$";
}

std::string CreateFileSql(int64_t id, const FileSpec &spec) {
  const std::string table = RecordTable(id);
  std::string sql = "CREATE TABLE " + table + "(pos bigint PRIMARY KEY, ver bigint NOT NULL, data bytea NOT NULL";
  for (std::size_t i = 0; i < spec.keys.size(); ++i) {
    if (spec.keys[i].present()) sql += ", " + Form(i) + FormType(spec.keys[i]) + ", " + Dup(i) + " bigint NOT NULL";
  }
  sql += ");";
  for (std::size_t i = 0; i < spec.keys.size(); ++i) {
    if (spec.keys[i].present()) sql += IndexKeySql(id, spec, i) + ";";
  }
  // Positions are four bytes and never given twice.
  sql += "CREATE SEQUENCE " + Sequence(id) + " MINVALUE 1 MAXVALUE 4294967295 NO CYCLE;";
  sql += "CREATE TABLE " + ToolTable(id) + "(name bytea PRIMARY KEY, value bytea NOT NULL);";
  return sql + CompleteFileSql(id);
}

std::string CompleteFileSql(int64_t id) {
  // Duplicate numbers that Create Index gives are positions: those drawn
  // start past every one.
  return "CREATE SEQUENCE IF NOT EXISTS " + DupSequence(id) + " MINVALUE 4294967296 START 4294967296;" +
         "CREATE TABLE IF NOT EXISTS " + CommitsTable(id) + "(pid integer PRIMARY KEY, n bigint NOT NULL)";
}

std::string IndexKeySql(int64_t id, const FileSpec &spec, std::size_t key) {
  return "CREATE UNIQUE INDEX r" + std::to_string(id) + "_" + Form(key) + " ON " + RecordTable(id) + "(" + Form(key) +
         (spec.keys[key].duplicates ? ", " + Dup(key) : std::string()) + ")";
}

std::string AddKeySql(int64_t id, const KeyDef &def, std::size_t key) {
  const std::string table = RecordTable(id), k = Form(key), d = Dup(key);
  const std::string formNotNull = def.null == NullKey::None ? " ALTER COLUMN " + k + " SET NOT NULL," : std::string();
  return "ALTER TABLE " + table + " ADD COLUMN " + k + " bytea, ADD COLUMN " + d + " bigint;" + "UPDATE " + table +
         " r SET " + k + " = n.k, " + d + " = n.d FROM " + kNewKeyTable + " n WHERE r.pos = n.pos;" + "ALTER TABLE " +
         table + formNotNull + " ALTER COLUMN " + d + " SET NOT NULL";
}

std::string DropKeySql(int64_t id, std::size_t key) {
  // The key's index goes with its column.
  return "ALTER TABLE " + RecordTable(id) + " DROP COLUMN " + Form(key) + ", DROP COLUMN " + Dup(key);
}

std::string DropFileSql(int64_t id) {
  return "DROP TABLE IF EXISTS " + RecordTable(id) + ", " + ToolTable(id) + ", " + CommitsTable(id) +
         "; DROP SEQUENCE IF EXISTS " + Sequence(id) + ", " + DupSequence(id);
}

}  // namespace korvo::recmgr::pg
