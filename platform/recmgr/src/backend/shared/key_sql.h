// The statements on one key that a file on disk and a file on a server
// write alike: the orders, the ranges from a pair (form, duplicate number)
// on, and the one-row seeks. Each storage names its own table and columns
// and gives its placeholder style (?N or $N) and its literal of the empty
// form; what only one of them reads (runs with a count of commits, runs
// without forms, ranks) it builds from these parts.
#ifndef KORVO_RECMGR_BACKEND_SHARED_KEY_SQL_H
#define KORVO_RECMGR_BACKEND_SHARED_KEY_SQL_H

#include <cstddef>
#include <string>

#include "backend/storage.h"
#include "layout/filespec.h"

namespace korvo::recmgr {

struct KeySqlNames {
  std::string table;   // the record table
  std::string form;    // the key's form column
  std::string dup;     // its duplicate number column
  std::string formParam, dupParam;  // the sought pair's placeholders
  std::string emptyForm;            // the empty form's literal, before every form
};

class KeySqlParts {
 public:
  KeySqlParts(const FileSpec &spec, std::size_t key, KeySqlNames names);

  const std::string &k() const { return n_.form; }
  const std::string &d() const { return n_.dup; }
  const std::string &table() const { return n_.table; }
  bool duplicates() const { return dup_; }
  bool nulls() const { return nulls_; }

  // "SELECT pos, ver, data, <form>, <dup> FROM <table> ", and with more
  // columns after those.
  std::string Columns(const std::string &more = std::string()) const;
  const std::string &asc() const { return asc_; }
  const std::string &desc() const { return desc_; }
  // "WHERE" clauses from the sought pair (or form on a unique key).
  const std::string &after() const { return after_; }
  const std::string &before() const { return before_; }
  std::string AtOrAfter() const { return Compare(">=", n_.formParam, n_.dupParam); }
  // The pair (`form`, `dup`) compared with the row's: "(k, d) < (f, n)", or
  // "k < f" on a unique key.
  std::string Compare(const char *op, const std::string &form, const std::string &dup) const;
  // Where no form is compared, a null key's records left out are passed by
  // as a range of the index: every form is at least the empty one.
  const std::string &held() const { return held_; }

  // The one-row seek `how` (storage.h): the columns above, its first row.
  std::string SeekSql(Seek how) const;
  // The highest duplicate number of the sought form; the number of
  // distinct values; the record holding the highest value (autoincrement).
  std::string MaxDup() const;
  std::string Distinct() const;
  std::string MaxValue(const FileSpec &spec, std::size_t key) const;

  static constexpr const char *kOne = " LIMIT 1";

 private:
  std::string Sought(const char *op, const std::string &order) const {
    return Columns() + "WHERE " + n_.form + " " + op + " " + n_.formParam + order + kOne;
  }
  KeySqlNames n_;
  bool dup_, nulls_;
  std::string asc_, desc_, after_, before_, held_;
};

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_SHARED_KEY_SQL_H
