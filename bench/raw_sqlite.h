// The baselines' side: the sqlite3 C API used directly, the way a program
// written straight against SQLite would keep the company records: a table
// clustered by the code (WITHOUT ROWID, the code its primary key), an index
// on the name and one on the arrival number. Nothing here goes through the
// record manager.
#ifndef KORVO_BENCH_RAW_SQLITE_H
#define KORVO_BENCH_RAW_SQLITE_H

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "company_data.h"

namespace korvo::bench {

// One connection opened with the flags the record manager uses, with
// synchronous=FULL and a page cache that holds the whole file: the
// baselines meet the best SQLite can do. Aborts the run on any failure.
class RawDb {
 public:
  explicit RawDb(const std::string &path, bool create = false);
  ~RawDb();
  RawDb(const RawDb &) = delete;
  RawDb &operator=(const RawDb &) = delete;

  sqlite3 *db() const { return db_; }
  void Exec(const char *sql);
  sqlite3_stmt *Prepare(const char *sql);

 private:
  sqlite3 *db_ = nullptr;
};

// Finalizes a statement on every path out.
struct Finalizer {
  sqlite3_stmt *s;
  ~Finalizer() { sqlite3_finalize(s); }
};

// The clustered table of the company records:
//   raw_record(k0 PRIMARY KEY, pos UNIQUE, data, k1, d1) WITHOUT ROWID
//   raw_name ON raw_record(k1, d1)
void CreateClusteredSchema(RawDb &db);

// Binds a record (its arrival number `pos`, its name's duplicate number
// `dup`) to kClusteredInsertSql's statement and runs it.
inline constexpr const char *kClusteredInsertSql =
    "INSERT INTO raw_record(k0, pos, data, k1, d1) VALUES (?1, ?2, ?3, ?4, ?5)";
void ClusteredInsert(RawDb &db, sqlite3_stmt *s, const uint8_t *record, int64_t pos, int64_t dup);

// The clustered file of records 0 .. n-1, loaded in that order (random code
// order) with pos = i + 1, built first when the cache has none.
const std::string &ClusteredFile(std::size_t n);

// For a pair that inserts on both sides: a scratch copy of the company file
// of `n` records (ours) and one of the clustered file (base), made once a
// run for `n` and `tag`, and the number the next new record takes. Their
// names begin with "pair-", which no other scratch copy's tag does: a copy
// made afresh under the same name would pull the pair's files from under it.
struct InsertPair {
  std::string ours, base;
  uint64_t next = 0;
};
InsertPair &InsertPairFor(std::size_t n, const std::string &tag);

// The order-preserving key forms the schema stores: an lstring's characters
// zero-padded to size-1, then its length byte; letters folded to upper case
// for the name.
void CodeForm(const uint8_t *code, uint8_t out[kCodeLen]);
void NameForm(const uint8_t *name, uint8_t out[kNameLen]);

}  // namespace korvo::bench

#endif  // KORVO_BENCH_RAW_SQLITE_H
