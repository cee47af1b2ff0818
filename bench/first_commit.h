// The one commit the first-reading benchmarks make before each reading, by
// this process (bench_first.cpp) or another (bench_committer.cpp): a byte
// of record i's body changed, its keys left alone, on either side.
#ifndef KORVO_BENCH_FIRST_COMMIT_H
#define KORVO_BENCH_FIRST_COMMIT_H

#include <cstdint>

#include "btr_block.h"
#include "raw_sqlite.h"

namespace korvo::bench {

inline constexpr const char *kRawUpdateSql = "UPDATE raw_record SET data = ?2 WHERE k0 = ?1";

// Get Equal and Update through BTRCALL; the status of the one that failed.
int16_t UpdateOurs(BtrBlock &b, uint64_t i);
// kRawUpdateSql's statement on `db`, in autocommit. Aborts on failure.
void UpdateRaw(RawDb &db, sqlite3_stmt *s, uint64_t i);

}  // namespace korvo::bench

#endif  // KORVO_BENCH_FIRST_COMMIT_H
