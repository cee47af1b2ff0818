/*
 * Builds an LMDB copy of the company records once in the cache directory, then opens it for
 * reading. The constructor gets the directory from Built and keeps one read transaction open for
 * the object's life, so lookups through it share one snapshot and pay for no transaction start.
 */
#include "raw_lmdb.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "company_data.h"
#include "raw_sqlite.h"

namespace korvo::bench {
namespace {

void Check(int rc, const char *what) {
  if (rc != MDB_SUCCESS) Fail(std::string(what) + ": " + mdb_strerror(rc), rc);
}

// Room for the largest file with its B+tree pages, with a margin: the map
// is only address space until pages are written.
std::size_t MapSize(std::size_t n) { return (n + 1000) * (kRecLen + kCodeLen + 64) * 2 + (64u << 20); }

std::string Built(std::size_t n) {
  // The name carries the generator's version, as the SQLite baselines' do.
  const std::string dir = CacheDir() + "/lmdb-1-" + std::to_string(n);
  // Enough to prove a finished build, since the directory gets this name only after the commit.
  if (std::filesystem::exists(dir + "/data.mdb")) return dir;
  std::fprintf(stderr, "building %s (%zu records) ...\n", dir.c_str(), n);
  const std::string part = dir + ".part";
  std::filesystem::remove_all(part);
  std::filesystem::create_directories(part);
  MDB_env *env = nullptr;
  Check(mdb_env_create(&env), "mdb_env_create");
  Check(mdb_env_set_mapsize(env, MapSize(n)), "mdb_env_set_mapsize");
  Check(mdb_env_open(env, part.c_str(), 0, 0644), "mdb_env_open");
  MDB_txn *txn = nullptr;
  Check(mdb_txn_begin(env, nullptr, 0, &txn), "mdb_txn_begin");
  MDB_dbi dbi = 0;
  Check(mdb_dbi_open(txn, nullptr, 0, &dbi), "mdb_dbi_open");
  const std::vector<uint8_t> records = MakeRecords(0, n);
  for (std::size_t i = 0; i < n; ++i) {
    uint8_t form[kCodeLen];
    const uint8_t *record = records.data() + i * kRecLen;
    CodeForm(record, form);
    MDB_val k{kCodeLen, form}, v{kRecLen, const_cast<uint8_t *>(record)};
    // A code already present gives MDB_KEYEXIST instead of replacing the record, so a duplicate
    // fails the build.
    Check(mdb_put(txn, dbi, &k, &v, MDB_NOOVERWRITE), "mdb_put");
  }
  Check(mdb_txn_commit(txn), "mdb_txn_commit");
  mdb_env_close(env);
  // A directory without data.mdb may still stand here, and rename cannot replace one that is not
  // empty.
  std::filesystem::remove_all(dir);
  std::filesystem::rename(part, dir);
  return dir;
}

}  // namespace

LmdbFile::LmdbFile(std::size_t n) {
  const std::string dir = Built(n);
  Check(mdb_env_create(&env_), "mdb_env_create");
  Check(mdb_env_set_mapsize(env_, MapSize(n)), "mdb_env_set_mapsize");
  Check(mdb_env_open(env_, dir.c_str(), MDB_RDONLY, 0644), "mdb_env_open");
  Check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn_), "mdb_txn_begin");
  Check(mdb_dbi_open(txn_, nullptr, 0, &dbi_), "mdb_dbi_open");
}

LmdbFile::~LmdbFile() {
  // The transaction must end before its environment closes. The handle was opened in it and never
  // committed, so the abort drops that too.
  mdb_txn_abort(txn_);
  mdb_env_close(env_);
}

}  // namespace korvo::bench
