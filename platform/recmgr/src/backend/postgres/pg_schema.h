// The layout of record-manager files in a PostgreSQL database, all in the
// schema korvo:
//   korvo.files(id, name, format, spec, keys, keys_version, commits, owner)
//                                        the catalog: a file's name (bytes,
//                                        as the caller gave it) to its id;
//                                        the numbers of its keys when a key
//                                        was dropped (KeyNumbers), a count of
//                                        the changes of its keys, a count of
//                                        its write transactions (of
//                                        programs before korvo.c<id>), and its
//                                        owner's record (owner_name.h), or null
//   korvo.r<id>(pos, ver, data, k0, d0, k1, d1, ...)  the records, with a
//                                        unique index on each key's (k<N>[, d<N>])
//   korvo.p<id>                          the sequence of positions
//   korvo.d<id>                          the sequence of duplicate numbers,
//                                        from 2^32 on: past every position
//   korvo.c<id>(pid, n)                  the file's write transactions,
//                                        counted per server session (each
//                                        writer raises its own row): their
//                                        sum is the file's count
//   korvo.t<id>(name, value)             data kept for tools
// Every identifier of a file's tables is made from its numeric id, never
// from its name; every value travels as a parameter.
#ifndef KORVO_RECMGR_BACKEND_POSTGRES_PG_SCHEMA_H
#define KORVO_RECMGR_BACKEND_POSTGRES_PG_SCHEMA_H

#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "layout/filespec.h"

namespace korvo::recmgr::pg {

inline constexpr const char *kFormat = "korvo-recmgr-pg 1";

// Advisory lock classes (the first of the two int4 keys; the second is the
// file's id). Opens hold kOpenClass for the session (shared, or alone for an
// exclusive open); writes and the process's transaction hold kWriteClass
// until their server transaction ends; Create holds kCatalogClass while it
// changes the catalog. Record locks may take classes of their own beside
// these. Writes outside a transaction and concurrent transactions hold
// kWriteClass shared, exclusive transactions and changes of keys alone;
// an insert that takes the next autoincrement value holds kAutoClass alone.
inline constexpr int32_t kOpenClass = 0x4B524F, kWriteClass = 0x4B5257, kCatalogClass = 0x4B5243,
                         kAutoClass = 0x4B5241;

// Columns of keyed reads: pos, ver, data, the key's form, its duplicate
// number; runs add the file's count of write transactions (CommitCountSql)
// as their statement saw it.
enum Column { kPos = 0, kVer = 1, kData = 2, kForm = 3, kDup = 4, kCommits = 5 };
// The step runs' count: after pos, ver, data.
inline constexpr int kStepCommits = 3;
// By position: pos, ver, data, then each key's form and duplicate number.
inline int FormColumnAt(std::size_t key) { return static_cast<int>(kData + 1 + 2 * key); }

// Statements on one key: parameters $1 the form, $2 the duplicate number,
// $3 the rows of a run (all three always bound). The seeks come first, in
// the order of storage.h's Seek.
enum class KeyQuery {
  First, Last, After, Before, Equal, Greater, GreaterOrEqual, Less, LessOrEqual,
  AfterRun, BeforeRun, MaxDup, Distinct, MaxValue,
  AtRank,      // the row $3 rows from the first
  RowsBefore,  // how many rows come before the pair ($1, $2)
  Count_
};
// Statements on the whole file.
enum class FileQuery {
  ByPos,                                    // $1 pos
  ByPosLocked,                              // the same, the row locked for the write under way
  StepFirst, StepLast, StepNext, StepPrev,  // in the order of Physical; $1 pos
  Insert,                                   // $1 data, then each key's form and dup; returns pos
  Update,                                   // as Insert, then the pos
                                            // (both return the dups of keys with duplicates)
  Delete,                                   // $1 pos
  RecordCount,
  ToolGet, ToolSet,                         // $1 name [, $2 value]
  StepNextRun, StepPrevRun,                 // $1 pos, $2 rows; with the count of write transactions
  AtRank, RowsBefore,                       // physical order: the row $1 rows from the first; how many before pos $1
  Count_
};

std::string KeySql(int64_t id, const FileSpec &spec, KeyQuery q, std::size_t key);
std::vector<Oid> KeyTypes();
std::string FileSql(int64_t id, const FileSpec &spec, FileQuery q);
std::vector<Oid> FileTypes(const FileSpec &spec, FileQuery q);

std::string RecordTable(int64_t id);
std::string ToolTable(int64_t id);
std::string Sequence(int64_t id);
std::string DupSequence(int64_t id);
std::string CommitsTable(int64_t id);
// The file's count of write transactions: a scalar subquery.
std::string CommitCountSql(int64_t id);
// The file's write lock for the server transaction, alone or shared with
// other writers (kWriteClass): a statement of numbers only.
std::string WriteLockSql(int64_t id, bool alone);
// What every write transaction of the file runs once it holds the file's
// write lock: it raises this session's count and reads the keys' version
// and the server transaction's id ($1: the file's id).
std::string WriteStartSql(int64_t id);
// Counts of sessions that are gone, folded into one row (the sum stays):
// the table holds no more rows than sessions write at once, and a few.
std::string FoldCountsSql(int64_t id);

// The schema and the catalog, when they are not there yet.
std::string CatalogSql();
// A file's tables, indexes and sequence; and what drops them.
std::string CreateFileSql(int64_t id, const FileSpec &spec);
// The tables and sequences that files made by earlier programs lack.
std::string CompleteFileSql(int64_t id);
std::string DropFileSql(int64_t id);

// Keys added and dropped later (Create and Drop Index). A key being added
// has its values in kNewKeyTable (pos, k, d), a temporary table of the
// transaction; AddKeySql moves them into the key's new columns, then
// IndexKeySql indexes them (a unique key over equal values fails there).
inline constexpr const char *kNewKeyTable = "pg_temp.korvo_new_key";
std::string IndexKeySql(int64_t id, const FileSpec &spec, std::size_t key);
std::string AddKeySql(int64_t id, const KeyDef &def, std::size_t key);
std::string DropKeySql(int64_t id, std::size_t key);

}  // namespace korvo::recmgr::pg

#endif  // KORVO_RECMGR_BACKEND_POSTGRES_PG_SCHEMA_H
