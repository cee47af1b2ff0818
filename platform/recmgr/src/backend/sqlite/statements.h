// A connection's statements on its file (schema.h), prepared on first use
// and kept until the keys change (they name the key columns) or the
// connection closes.
#ifndef KORVO_RECMGR_BACKEND_SQLITE_STATEMENTS_H
#define KORVO_RECMGR_BACKEND_SQLITE_STATEMENTS_H

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "backend/sqlite/schema.h"
#include "layout/filespec.h"

namespace korvo::recmgr {

// Binds `n` as the first parameter of `s` and steps it to its end (a
// statement that writes a count): 0 or the failure's status.
int16_t RunWithNumber(sqlite3 *db, sqlite3_stmt *s, int64_t n);

class Statements {
 public:
  Statements() = default;
  ~Statements() { Drop(); }
  Statements(const Statements &) = delete;
  Statements &operator=(const Statements &) = delete;

  // The statement, prepared on first use, or null with *status set.
  sqlite3_stmt *Key(sqlite3 *db, const FileSpec &spec, schema::KeyQuery q, std::size_t key, int16_t *status);
  sqlite3_stmt *File(sqlite3 *db, const FileSpec &spec, schema::Format format, schema::FileQuery q,
                     int16_t *status);
  // Finalizes every statement; Reset also makes room for `keys` keys' (the
  // file's keys changed).
  void Drop();
  void Reset(std::size_t keys) {
    Drop();
    keys_.assign(keys, {});
  }
  void Swap(Statements &other) {
    keys_.swap(other.keys_);
    files_.swap(other.files_);
  }

 private:
  std::vector<std::array<sqlite3_stmt *, static_cast<std::size_t>(schema::KeyQuery::Count_)>> keys_;
  std::array<sqlite3_stmt *, static_cast<std::size_t>(schema::FileQuery::Count_)> files_{};
};

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_SQLITE_STATEMENTS_H
