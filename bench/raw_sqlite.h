// The baselines' side: the sqlite3 C API used directly on the record
// manager's own schema, the way a program written straight against SQLite
// would use it. Nothing here goes through the record manager.
#ifndef KORVO_BENCH_RAW_SQLITE_H
#define KORVO_BENCH_RAW_SQLITE_H

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "company_data.h"

namespace korvo::bench {

// One connection opened with the flags the record manager uses, with
// synchronous=FULL. Aborts the run on any failure.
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

// The record manager's tables and indexes for the company file, written out
// the way the engine creates them.
void CreateCompanySchema(RawDb &db);

// The order-preserving key forms the schema stores: an lstring's characters
// zero-padded to size-1, then its length byte; letters folded to upper case
// for the name.
void CodeForm(const uint8_t *code, uint8_t out[kCodeLen]);
void NameForm(const uint8_t *name, uint8_t out[kNameLen]);

}  // namespace korvo::bench

#endif  // KORVO_BENCH_RAW_SQLITE_H
