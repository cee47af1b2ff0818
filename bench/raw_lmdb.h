// A second baseline: the company records in LMDB, a memory-mapped B+tree,
// keyed by the code's order-preserving form (the same bytes the record
// manager and the raw SQLite table sort by). It shows how close to memory
// an ordered embedded store gets; nothing here goes through the record
// manager.
#ifndef KORVO_BENCH_RAW_LMDB_H
#define KORVO_BENCH_RAW_LMDB_H

#include <lmdb.h>

#include <cstddef>
#include <string>

namespace korvo::bench {

// An environment opened read-only on the cached LMDB copy of records
// 0 .. n-1 (built first when the cache has none), with one read transaction
// and its database handle. Aborts the run on any failure.
class LmdbFile {
 public:
  explicit LmdbFile(std::size_t n);
  ~LmdbFile();
  LmdbFile(const LmdbFile &) = delete;
  LmdbFile &operator=(const LmdbFile &) = delete;

  MDB_txn *txn() const { return txn_; }
  MDB_dbi dbi() const { return dbi_; }

 private:
  MDB_env *env_ = nullptr;
  MDB_txn *txn_ = nullptr;
  MDB_dbi dbi_ = 0;
};

}  // namespace korvo::bench

#endif  // KORVO_BENCH_RAW_LMDB_H
