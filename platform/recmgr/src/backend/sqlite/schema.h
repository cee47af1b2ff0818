// The layout of a record-manager file inside its SQLite database: every
// table, column and index name, the statements over them, and the check
// that a database still has the layout (Open and CheckFile share it).
//
//   korvo_meta(name, value)    'format', 'spec' = the file specification and,
//                              from format 2, 'last position'
//   korvo_tool(name, value)    data kept for tools (the utility's description)
// Format 1 keeps the records in arrival order:
//   korvo_record(pos INTEGER PRIMARY KEY AUTOINCREMENT, ver, data, k0, d0, ...)
//   korvo_key<N> on korvo_record(k<N>) for unique keys, (k<N>, d<N>) otherwise
// Format 2 keeps them in key 0's order:
//   korvo_record(k0, d0, pos, ver, data, k1, d1, ..., PRIMARY KEY (k0[, d0])) WITHOUT ROWID
//   korvo_pos on korvo_record(pos); korvo_key<N> as format 1's from key 1 on
//
// docs/format.md tells why.
#ifndef KORVO_RECMGR_BACKEND_SQLITE_SCHEMA_H
#define KORVO_RECMGR_BACKEND_SQLITE_SCHEMA_H

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <vector>

#include "layout/filespec.h"

namespace korvo::recmgr::schema {

// The formats a file may have; Create makes kNewest.
enum class Format { V1 = 1, V2 = 2 };
inline constexpr Format kNewest = Format::V2;
const char *FormatName(Format f);  // 'format' in korvo_meta: "korvo-recmgr <N>"
// The format named by a 'format' value; false when it is none of ours.
bool ParseFormat(const std::string &name, Format *out);

inline constexpr const char *kMetaTable = "korvo_meta";
inline constexpr const char *kToolTable = "korvo_tool";
inline constexpr const char *kRecordTable = "korvo_record";
inline constexpr const char *kFormatName = "format";  // rows of korvo_meta
inline constexpr const char *kSpecName = "spec";
inline constexpr const char *kOwnerName = "owner";  // owner modes 0 and 1: owner::Encode's record
inline constexpr const char *kLastPosName = "last position";  // format 2: the highest position given
inline constexpr const char *kPosIndex = "korvo_pos";          // format 2: the index of positions
inline constexpr const char *kKeyNumbersName = "key numbers";  // the keys' numbers once one was dropped
inline constexpr const char *kKeysVersionName = "keys version";  // one more with every key added or dropped
// The records inserted, deleted and updated with a change of key, ever: raised
// by every write transaction that made any, in its own commit. A file where
// no write counted any yet has no such row.
inline constexpr const char *kChangesName = "changes";
// The sketch of places along a path (backend/sqlite/places.h) as last kept:
// "places key N", or "places physical". A file may have none (every file
// from before they were kept); builds from before read no such row, and
// the layout check looks at no row or table it does not know.
std::string PlacesName(int path);

std::string KeyColumn(std::size_t key);  // k<N>: the key's order-preserving form
std::string DupColumn(std::size_t key);  // d<N>: its duplicate number
std::string KeyIndex(std::size_t key);   // korvo_key<N>

// Columns of the rows keyed reads return: pos, ver, data, then the key's
// form and duplicate number.
enum RowColumn { kPos = 0, kVer = 1, kData = 2, kForm = 3, kDup = 4, kEqualDup = 3 };
// Parameters of the keyed statements: the sought form, the duplicate
// number to go past.
// Between: a second pair, the end of the range.
enum KeyParam { kFormParam = 1, kDupParam = 2, kRankParam = 3, kToFormParam = 4, kToDupParam = 5 };
// Columns of AtPosition's row: pos, ver, data, then each key's form and
// duplicate number in turn, for the keys there are.
int FormColumnAt(const FileSpec &spec, std::size_t key);
inline int DupColumnAt(const FileSpec &spec, std::size_t key) { return FormColumnAt(spec, key) + 1; }

// Whether korvo_record has the columns of key number `key`: the keys there
// are, and in format 2 key 0's always (the table's own key; when key 0 was
// dropped they hold RetiredKeyForm of the position).
bool HasKeyColumns(const FileSpec &spec, Format format, std::size_t key);
// What format 2 keeps in key 0's column of a file whose key 0 was dropped:
// the position, ten digits, unique and in the order of positions.
std::string RetiredKeyForm(int64_t pos);
// Parameters of Insert and Update: the record, then each key's form and
// duplicate number; the position comes last (Update's always, format 2's
// Insert's too).
enum WriteParam { kRecordParam = 1 };
inline int FormParam(std::size_t key) { return static_cast<int>(kRecordParam + 1 + 2 * key); }
inline int DupParam(std::size_t key) { return FormParam(key) + 1; }
inline int PosParam(std::size_t keys) { return FormParam(keys); }

// Statements on one key's index.
enum class KeyQuery {
  First, Last, After, Before, Equal, Greater, GreaterOrEqual, Less, LessOrEqual,
  AfterRun, BeforeRun,  // as After and Before, every row on: the reader steps a read-ahead run's worth
  AfterRecordRun, BeforeRecordRun,  // the same runs without the forms: pos, ver, data and a duplicate number
  MaxDup,     // the highest duplicate number of a form
  Distinct,   // number of distinct key values
  MaxValue,   // the record holding the highest key value (autoincrement)
  AtRank,     // the row ?3 rows (kRankParam) on from the first at or after the pair (?1, ?2)
  MarkAt,     // the same row's form and duplicate number alone
  Between,    // how many rows are at or after the pair (?1, ?2) and before (?4, ?5)
  Count_
};

// Statements on the whole file.
enum class FileQuery {
  ByPos,        // pos, ver, data, k0, d0, k1, d1, ...
  StepFirst, StepLast, StepNext, StepPrev,  // pos, ver, data
  StepNextRun, StepPrevRun,  // as StepNext and StepPrev, up to ?2 rows
  Insert, Update, Delete,
  RecordCount,
  // Physical order: the row ?2 rows on from the first at or after position
  // ?1, its position alone, how many are at or after position ?1 and before ?2.
  AtRank, MarkAt, Between,
  Changes, KeepChanges,  // the count of kChangesName; raising it by ?1
  ToolGet, ToolSet,
  MetaGet, MetaSet,  // a row of korvo_meta by name (?1); putting ?2 there
  Begin, Commit,  // a write transaction's own: prepared once like the rest
  Count_
};

std::string KeySql(const FileSpec &spec, KeyQuery q, std::size_t key);
std::string FileSql(const FileSpec &spec, FileQuery q, Format format);

// Format 2: takes the next position (the statement's one row), raising the
// highest given; inside the write that inserts the record.
// Format 2's counter of positions: read with the highest position standing
// (PositionsSql: counter, highest or 0), raised once per write transaction
// to the last position it gave (KeepPositionSql, ?1), before its commit.
std::string PositionsSql();
std::string KeepPositionSql();

// The statements that make an empty file's tables and indexes, and its
// first rows of korvo_meta other than the file specification itself.
std::string CreateSql(const FileSpec &spec, Format format);

// Keys added and dropped later, inside the write transaction that changes
// the file specification. AddKeySql adds the columns of key `key` (the
// caller fills them), IndexKeySql indexes them, unique: a duplicate value
// fails it. DropKeySql takes the key's index and columns away (format 2's
// key 0 keeps its columns, filled with RetiredKeyForm).
std::string AddKeySql(const KeyDef &def, std::size_t key);
std::string IndexKeySql(const FileSpec &spec, std::size_t key);
std::string DropKeySql(Format format, std::size_t key);

// Problems with the layout that integrity_check cannot see: tables,
// indexes, triggers and the position sequence as Create made them. Empty
// when intact. Every key's index must be there and unique over all records:
// without it duplicates would get into a unique key and Get Next would pass
// records by.
// A format-2 file must also keep its records clustered by key 0 and its
// index of positions unique.
std::vector<std::string> LayoutProblems(sqlite3 *db, const FileSpec &spec, Format format);

}  // namespace korvo::recmgr::schema

#endif  // KORVO_RECMGR_BACKEND_SQLITE_SCHEMA_H
