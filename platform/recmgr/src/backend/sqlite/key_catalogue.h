// The keys of a file on disk as this connection read them: the file's
// version of its keys (korvo_meta's schema::kKeysVersionName, one more at
// every Create or Drop Index by anyone) when they were read, and the stamp
// at which they were last found so. The reading itself (added_keys.cpp)
// is the storage's: it changes the file specification and the statements.
#ifndef KORVO_RECMGR_BACKEND_SQLITE_KEY_CATALOGUE_H
#define KORVO_RECMGR_BACKEND_SQLITE_KEY_CATALOGUE_H

#include <sqlite3.h>

#include <cstdint>
#include <utility>

#include "backend/sqlite/stamped.h"

namespace korvo::recmgr {

class KeyCatalogue {
 public:
  // Proven: the keys as read hold for as long as the stamp they were last
  // found at stays current; Unproven: the version must be read first.
  enum class State { Unproven, Proven };
  State state() const { return found_.known() ? State::Proven : State::Unproven; }

  KeyCatalogue() = default;
  ~KeyCatalogue() { sqlite3_finalize(versionStmt_); }
  KeyCatalogue(const KeyCatalogue &) = delete;
  KeyCatalogue &operator=(const KeyCatalogue &) = delete;

  int64_t version() const { return version_; }
  void SetVersion(int64_t version) { version_ = version; }
  // The statement that reads the version, prepared on first use.
  int Statement(sqlite3 *db, sqlite3_stmt **out);

  bool Holds(const WalIndexPeek &peek) const { return found_.Holds(peek); }
  bool ReadAt(const CommitStamp &stamp) const { return found_.At(stamp); }
  Stamped &found() { return found_; }

  // A rewrite of the file: the other connection's statement and reading.
  void Swap(KeyCatalogue &other) {
    std::swap(versionStmt_, other.versionStmt_);
    std::swap(version_, other.version_);
    std::swap(found_, other.found_);
  }

 private:
  sqlite3_stmt *versionStmt_ = nullptr;
  int64_t version_ = 0;  // when the keys were read
  Stamped found_;        // nothing committed since: the keys hold
};

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_SQLITE_KEY_CATALOGUE_H
