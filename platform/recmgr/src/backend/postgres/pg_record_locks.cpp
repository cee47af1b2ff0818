// Record locks on a server: session advisory locks, so that they end with
// the session, and a killed client or a lost connection holds nothing. A
// record's lock is the bigint key (file number << 32 | position), the whole
// file's (file number << 32): the bigint keys are a space of their own,
// apart from the (class, file) pairs that opens and writes hold. The server
// never refuses a session what it holds itself, and one connection serves
// every block of the process, so the process keeps its own holders apart in
// a table of its own, used under the engine's lock. A record that a
// concurrent transaction inserted is held in that table alone: no other
// session sees it before the transaction commits, and End frees it then,
// so a server lock would keep nobody out (and cost a round trip to take
// and one to free).
#include <korvo/btrcall.h>

#include <map>
#include <memory>
#include <utility>

#include "backend/postgres/pg_storage.h"

namespace korvo::recmgr::pg {
namespace {

class ServerLocks;

// Who of this process holds a key: one holder alone, or holders sharing.
struct Holders {
  const ServerLocks *alone = nullptr;
  bool here = false;  // alone's lock is only the process's (LockNew)
  std::map<const ServerLocks *, int> sharing;
};

std::map<std::pair<const Connection *, int64_t>, Holders> &Table() {
  static std::map<std::pair<const Connection *, int64_t>, Holders> table;
  return table;
}

class ServerLocks final : public RecordLocks {
 public:
  ServerLocks(std::shared_ptr<Connection> c, int64_t file) : conn_(std::move(c)), file_(file) {}
  ~ServerLocks() override {
    for (auto it = Table().begin(); it != Table().end();) {
      Holders &h = it->second;
      if (it->first.first == conn_.get()) {
        if (h.alone == this && !h.here) Release(it->first.second, false);
        if (auto s = h.sharing.find(this); s != h.sharing.end()) {
          for (int i = 0; i < s->second; ++i) Release(it->first.second, true);
          h.sharing.erase(s);
        }
        if (h.alone == this) h.alone = nullptr;
      }
      it = h.alone == nullptr && h.sharing.empty() ? Table().erase(it) : std::next(it);
    }
  }
  ServerLocks(const ServerLocks &) = delete;
  ServerLocks &operator=(const ServerLocks &) = delete;

  int16_t Lock(int64_t pos) override { return Take(Key(pos), BSTATUS_RECORD_IN_USE, false); }
  int16_t LockNew(int64_t pos) override { return Take(Key(pos), BSTATUS_RECORD_IN_USE, true); }
  int16_t HoldFile() override { return Take(Key(0), BSTATUS_FILE_IN_USE, false); }

  int16_t Share(int64_t pos) override {
    Holders &h = Table()[{conn_.get(), Key(pos)}];
    if (h.alone != nullptr && h.alone != this) return BSTATUS_RECORD_IN_USE;
    if (const int16_t st = Try(Key(pos), true, BSTATUS_RECORD_IN_USE)) return st;
    ++h.sharing[this];
    return BSTATUS_SUCCESS;
  }

  void Unlock(int64_t pos) override {
    const auto at = Table().find({conn_.get(), Key(pos)});
    if (at == Table().end()) return;
    Holders &h = at->second;
    if (h.alone == this) {
      h.alone = nullptr;
      if (!h.here) Release(Key(pos), false);
    } else if (auto s = h.sharing.find(this); s != h.sharing.end()) {
      Release(Key(pos), true);
      if (--s->second == 0) h.sharing.erase(s);
    }
    if (h.alone == nullptr && h.sharing.empty()) Table().erase(at);
  }

  bool FileHeldByOther() override {
    const auto at = Table().find({conn_.get(), Key(0)});
    if (at != Table().end() && at->second.alone != nullptr) return at->second.alone != this;
    // Nobody here holds it: another session does if it keeps a share out.
    if (Try(Key(0), true, BSTATUS_FILE_IN_USE) != BSTATUS_SUCCESS) return true;
    Release(Key(0), true);
    return false;
  }

 private:
  int64_t Key(int64_t pos) const {
    return static_cast<int64_t>(static_cast<uint64_t>(file_) << 32 | static_cast<uint64_t>(pos));
  }

  // `here`: in this process's table alone.
  int16_t Take(int64_t key, int16_t busy, bool here) {
    Holders &h = Table()[{conn_.get(), key}];
    if (h.alone == this) return BSTATUS_SUCCESS;
    if (h.alone != nullptr) return busy;
    for (const auto &[holder, count] : h.sharing)
      if (holder != this && count > 0) return busy;
    if (!here) {
      if (const int16_t st = Try(key, false, busy)) return st;
    }
    h.alone = this;
    h.here = here;
    return BSTATUS_SUCCESS;
  }

  // The server's answer for this session: `busy` when another session has
  // the key in a way that excludes this one.
  int16_t Try(int64_t key, bool shared, int16_t busy) const {
    if (conn_->lost()) return BSTATUS_SESSION_LOST;
    Params p;
    p.Int(key);
    Result r;
    const char *name = shared ? "korvo_try_record_shared" : "korvo_try_record";
    const char *sql = shared ? "SELECT pg_try_advisory_lock_shared($1)" : "SELECT pg_try_advisory_lock($1)";
    if (const int16_t st = conn_->Run(name, sql, {kInt8}, p, &r)) return st;
    return r.rows() == 1 && r.Int(0, 0) != 0 ? int16_t{BSTATUS_SUCCESS} : busy;
  }

  void Release(int64_t key, bool shared) const {
    if (conn_->lost()) return;  // the server dropped them with the session
    Params p;
    p.Int(key);
    Result r;
    conn_->Run(shared ? "korvo_unlock_record_shared" : "korvo_unlock_record",
               shared ? "SELECT pg_advisory_unlock_shared($1)" : "SELECT pg_advisory_unlock($1)", {kInt8}, p, &r);
  }

  std::shared_ptr<Connection> conn_;
  int64_t file_;
};

}  // namespace

int16_t PgStorage::NewLocks(std::unique_ptr<RecordLocks> *out) {
  *out = std::make_unique<ServerLocks>(conn_, id_);
  return BSTATUS_SUCCESS;
}

}  // namespace korvo::recmgr::pg
