// Record files as SQLite virtual tables, read through BTRCALL, so that a
// file on disk and one on a server read alike. A table has one column per
// field of the file's description (and its variable part), then
// `position`, the record's position (also its rowid).
//
// Reads are keyed where the query lets them be: a condition on the field
// that a key's first segment covers (=, <, <=, >, >=) starts the read with
// Get Greater or Equal on that key and walks along it with Get Next
// Extended, whose filter ends the walk at the first record past the range;
// `position = ?` is one Get Direct. SQLite checks every condition again on
// the rows read, so a read may take a few records more than the range (a
// bound that the key cannot express is left out, widening the walk), never
// fewer. Other queries walk the file along its lowest key (the order export
// writes), a file without keys by position.
#ifndef KORVO_TOOL_SQL_TABLE_H
#define KORVO_TOOL_SQL_TABLE_H

#include "description.h"
#include "file_spec.h"
#include "record_file.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace korvo::tool {

// What the tables asked of the record manager, for tests that tell a keyed
// read from a walk over the file: calls by operation code, and the records
// they returned.
struct SqlReads {
  std::map<int, uint64_t> calls;
  uint64_t records = 0;
};
SqlReads &SqlReadCounts();

class RecordTables {
 public:
  // Registers the module on `db`, which must outlive this.
  explicit RecordTables(sqlite3 *db);
  ~RecordTables();
  RecordTables(const RecordTables &) = delete;
  RecordTables &operator=(const RecordTables &) = delete;

  // Opens the record file `path` read-only and makes it the table `name`.
  // Throws ToolError when the file cannot be opened or has no fields.
  void Add(const std::string &name, const std::string &path);

  struct Source;
  const std::vector<std::unique_ptr<Source>> &sources() const { return sources_; }
  // The table's columns as CREATE TABLE gives them, and its keys.
  static std::string Schema(const Source &source);
  static const std::string &Name(const Source &source);
  static const std::string &Path(const Source &source);

 private:
  sqlite3 *db_;
  std::vector<std::unique_ptr<Source>> sources_;
};

}  // namespace korvo::tool

#endif  // KORVO_TOOL_SQL_TABLE_H
