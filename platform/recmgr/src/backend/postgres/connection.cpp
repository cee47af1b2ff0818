#include "backend/postgres/connection.h"

#include <korvo/btrcall.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "backend/postgres/pg_schema.h"
#include "backend/postgres/pg_status.h"
#include "backend/failure_text.h"
#include "backend/session.h"

namespace korvo::recmgr::pg {
namespace {

// By the client's session and the location: each client of the process
// has sessions of its own on the server.
struct Registry {
  std::map<std::pair<uint64_t, std::string>, std::shared_ptr<Connection>> byLocation;
  uint64_t nextSerial = 1;
};

Registry *&TheRegistry() {
  static Registry *r = new Registry;  // never destroyed: storages may outlive static destruction
  return r;
}
Registry &Connections() { return *TheRegistry(); }

// A writer waits for another process's hold of the file as on disk.
std::string LockTimeout() { return std::to_string(BusyTimeoutMs()) + "ms"; }

void StoreBE(char *p, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<char>(v & 0xff);
}

}  // namespace

void Params::Bytes(const void *p, std::size_t n) {
  values_.push_back(n > 0 ? static_cast<const char *>(p) : "");
  lengths_.push_back(static_cast<int>(n));
  formats_.push_back(1);
}

void Params::Null() {
  values_.push_back(nullptr);
  lengths_.push_back(0);
  formats_.push_back(1);
}

void Params::Int(int64_t v) {
  ints_.emplace_back();  // reserved: earlier pointers stay valid
  StoreBE(ints_.back().data(), static_cast<uint64_t>(v), 8);
  values_.push_back(ints_.back().data());
  lengths_.push_back(8);
  formats_.push_back(1);
}

void Params::Int4(int32_t v) {
  ints_.emplace_back();
  StoreBE(ints_.back().data(), static_cast<uint32_t>(v), 4);
  values_.push_back(ints_.back().data());
  lengths_.push_back(4);
  formats_.push_back(1);
}

int64_t Result::Int(int row, int col) const {
  const auto *p = reinterpret_cast<const unsigned char *>(PQgetvalue(r_, row, col));
  const int n = PQgetlength(r_, row, col);
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  if (n == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
  return static_cast<int64_t>(v);
}

int64_t Result::Int8(int row, int col) const {
  uint64_t v = 0;
  std::memcpy(&v, PQgetvalue(r_, row, col), sizeof v);
  return static_cast<int64_t>(__builtin_bswap64(v));  // network order
}

int16_t Connection::Get(const std::string &location, std::shared_ptr<Connection> *out) {
  Registry &reg = Connections();
  const std::pair<uint64_t, std::string> at{CallSession(), location};
  if (auto it = reg.byLocation.find(at); it != reg.byLocation.end()) {
    it->second->Poll();  // a server that went away closed the socket: learn it now
    if (!it->second->lost()) {
      *out = it->second;
      return BSTATUS_SUCCESS;
    }
    reg.byLocation.erase(it);  // its files keep it, and give BSTATUS_SESSION_LOST
  }
  // The location's own parameters come last and win: a URI that names a
  // connect_timeout keeps it.
  const char *keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
  const char *values[] = {"10", "korvo", location.c_str(), nullptr};
  std::shared_ptr<Connection> c(new Connection);
  c->conn_ = PQconnectdbParams(keys, values, 1);
  if (const int16_t st = StatusFromConnect(c->conn_)) {
    // The server's own words (or libpq's, when it was not reached).
    NoteFailureText(c->conn_ != nullptr ? PQerrorMessage(c->conn_) : "out of memory for a connection");
    return st;
  }
  // Notices of the server (warnings) must not reach the process's stderr.
  PQsetNoticeProcessor(c->conn_, [](void *, const char *) {}, nullptr);
  Params p;
  const std::string timeout = LockTimeout();
  p.Bytes(timeout);
  Result r;
  if (const int16_t st = c->Run("korvo_lock_timeout", "SELECT set_config('lock_timeout', $1, false)", {25}, p, &r))
    return st;
  if (const int16_t st = c->Simple(std::string("LISTEN ") + kChangeChannel)) return st;
  c->serial_ = reg.nextSerial++;
  c->location_ = location;
  c->backend_ = PQbackendPID(c->conn_);
  reg.byLocation[at] = c;
  *out = std::move(c);
  return BSTATUS_SUCCESS;
}

void Connection::LeaveInherited() {
  const uint64_t serial = Connections().nextSerial;
  TheRegistry() = new Registry;
  Connections().nextSerial = serial;
}

void Connection::EndSession(uint64_t session) {
  auto &all = Connections().byLocation;
  for (auto it = all.lower_bound({session, std::string()}); it != all.end() && it->first.first == session;)
    it = all.erase(it);  // the files still on it keep it until they close
}

uint64_t Connection::CurrentSerial(const std::string &location) {
  Registry &reg = Connections();
  if (auto it = reg.byLocation.find({CallSession(), location}); it != reg.byLocation.end()) {
    it->second->Poll();
    if (!it->second->lost()) return it->second->serial();
  }
  return reg.nextSerial;
}

Connection::~Connection() { PQfinish(conn_); }

int16_t Connection::Prepare(const std::string &name, const std::string &sql, const std::vector<Oid> &types) {
  if (prepared_.count(name) != 0) return BSTATUS_SUCCESS;
  Result prep;
  prep.Reset(PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(types.size()), types.data()));
  if (const int16_t st = StatusFromResult(prep.get(), conn_)) {
    lost_ = LostSession(st);
    return st;
  }
  prepared_.insert(name);
  return BSTATUS_SUCCESS;
}

int16_t Connection::Run(const std::string &name, const std::string &sql, const std::vector<Oid> &types,
                        const Params &p, Result *out) {
  Settle();
  if (lost_) return BSTATUS_SESSION_LOST;
  if (!deferred_.empty()) return RunPipelined(name, sql, types, p, out);
  if (const int16_t st = Prepare(name, sql, types)) return st;
  out->Reset(PQexecPrepared(conn_, name.c_str(), p.size(), p.values(), p.lengths(), p.formats(), 1));
  TakeNotices();
  const int16_t st = StatusFromResult(out->get(), conn_);
  lost_ = LostSession(st);
  return st;
}

int16_t Connection::RunPipelined(const std::string &name, const std::string &sql, const std::vector<Oid> &types,
                                 const Params &p, Result *out) {
  std::vector<std::string> before;
  before.swap(deferred_);
  begun_ = inTxn_;
  // A statement's first use prepares it in the same pipeline: after the
  // savepoint before it, so that its failure takes back only the call.
  const bool prepare = prepared_.count(name) == 0;
  bool sent = PQenterPipelineMode(conn_) == 1;
  for (const std::string &d : before)
    sent = sent && PQsendQueryParams(conn_, d.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  if (prepare)
    sent = sent && PQsendPrepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(types.size()), types.data()) == 1;
  sent = sent && PQsendQueryPrepared(conn_, name.c_str(), p.size(), p.values(), p.lengths(), p.formats(), 1) == 1;
  sent = sent && PQpipelineSync(conn_) == 1;
  if (!sent) {
    // Only a broken connection refuses what a pipeline queues.
    lost_ = true;
    return BSTATUS_SESSION_LOST;
  }
  // Each statement's answer, then the end of it; after the first failure
  // the server skips the rest (PGRES_PIPELINE_ABORTED).
  const std::size_t count = before.size() + (prepare ? 1 : 0) + 1;
  int16_t st = BSTATUS_SUCCESS;
  for (std::size_t i = 0; i < count; ++i) {
    Result r;
    r.Reset(PQgetResult(conn_));
    if (r.get() == nullptr) {
      lost_ = true;  // out of step with the server
      return BSTATUS_SESSION_LOST;
    }
    while (PGresult *more = PQgetResult(conn_)) PQclear(more);
    const bool skipped = PQresultStatus(r.get()) == PGRES_PIPELINE_ABORTED;
    if (!skipped && st == BSTATUS_SUCCESS) st = StatusFromResult(r.get(), conn_);
    if (prepare && i == before.size() && PQresultStatus(r.get()) == PGRES_COMMAND_OK) prepared_.insert(name);
    if (i + 1 == count) out->Reset(r.Release());
  }
  Result sync;
  sync.Reset(PQgetResult(conn_));
  if (PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || PQexitPipelineMode(conn_) != 1) lost_ = true;
  TakeNotices();
  if (lost_) return BSTATUS_SESSION_LOST;
  lost_ = LostSession(st);
  return st;
}

std::string Connection::WithDeferred(const std::string &sql) {
  std::string all;
  for (const std::string &d : deferred_) all += d + "; ";
  deferred_.clear();
  begun_ = inTxn_;
  return all + sql;
}

bool Connection::Undefer(const std::string &sql) {
  if (deferred_.empty() || deferred_.back() != sql) return false;
  deferred_.pop_back();
  return true;
}

int16_t Connection::Simple(const std::string &sql) {
  Settle();
  if (lost_) return BSTATUS_SESSION_LOST;
  Result r;
  // Several statements in one query: the answer is the first failure's,
  // else the last statement's.
  r.Reset(PQexec(conn_, deferred_.empty() ? sql.c_str() : WithDeferred(sql).c_str()));
  TakeNotices();
  const int16_t st = StatusFromResult(r.get(), conn_);
  lost_ = LostSession(st);
  return st;
}

void Connection::Poll() {
  if (lost_) return;
  if (PQconsumeInput(conn_) == 0 || PQstatus(conn_) == CONNECTION_BAD) {
    lost_ = true;
    return;
  }
  TakeNotices();
  if (asking_ && PQisBusy(conn_) == 0) TakeAnswer();
  listened_ = std::chrono::steady_clock::now();
}

void Connection::Listen() {
  if (std::chrono::steady_clock::now() - listened_ >= kListenEvery) Poll();
}

bool Connection::Send(const std::string &name, const std::string &sql, const std::vector<Oid> &types,
                      const Params &p, int64_t id, int countCol, uint64_t *tag) {
  // Deferred statements go with a statement that is waited for.
  if (lost_ || asking_ || !deferred_.empty()) return false;
  if (Prepare(name, sql, types) != 0) return false;
  const auto at = std::chrono::steady_clock::now();  // the statement's snapshot is no older
  if (PQsendQueryPrepared(conn_, name.c_str(), p.size(), p.values(), p.lengths(), p.formats(), 1) == 0) {
    lost_ = PQstatus(conn_) == CONNECTION_BAD;
    return false;
  }
  asking_ = true;
  askedId_ = id;
  askedCount_ = countCol;
  askedAt_ = at;
  askedRows_ = tag != nullptr ? ++lastTag_ : 0;
  if (tag != nullptr) *tag = askedRows_;
  return true;
}

bool Connection::Ask(int64_t id) {
  Params none;
  return Send("korvo_commit_count_" + std::to_string(id), "SELECT " + CommitCountSql(id), {}, none, id, 0, nullptr);
}

void Connection::Settle() {
  if (asking_) TakeAnswer();
}

void Connection::TakeAnswer() {
  asking_ = false;
  Result r;
  r.Reset(PQgetResult(conn_));
  while (PGresult *more = PQgetResult(conn_)) PQclear(more);  // the statement's end
  TakeNotices();
  const int16_t st = StatusFromResult(r.get(), conn_);
  lost_ = LostSession(st);
  // A failed answer confirms nothing, and its rows are read again.
  if (st != BSTATUS_SUCCESS) return;
  if (r.rows() > 0) confirmed_[askedId_] = Count{r.Int(0, askedCount_), askedAt_};
  if (askedRows_ != 0) {
    rows_.Reset(r.Release());
    rowsTag_ = askedRows_;
  }
}

bool Connection::TakeRows(uint64_t tag, Result *out) {
  if (asking_ && askedRows_ == tag) TakeAnswer();
  const bool ours = tag != 0 && rowsTag_ == tag;
  if (ours) out->Reset(rows_.Release());
  rows_.Reset(nullptr);
  rowsTag_ = 0;
  return ours;
}

Connection::Count Connection::Confirmed(int64_t id) const {
  const auto it = confirmed_.find(id);
  return it != confirmed_.end() ? it->second : Count{};
}

void Connection::TakeNotices() {
  while (PGnotify *n = PQnotifies(conn_)) {
    if (n->extra != nullptr) {
      char *end = nullptr;
      const int64_t id = std::strtoll(n->extra, &end, 10);
      ++heard_[id];
      if (*end == kKeysNotice) ++keysHeard_[id];
    }
    PQfreemem(n);
  }
}

uint64_t Connection::Heard(int64_t id) const {
  const auto it = heard_.find(id);
  return it != heard_.end() ? it->second : 0;
}

uint64_t Connection::KeysHeard(int64_t id) const {
  const auto it = keysHeard_.find(id);
  return it != keysHeard_.end() ? it->second : 0;
}

int16_t Connection::BeginTransaction() {
  if (inTxn_) return BSTATUS_SUCCESS;
  if (lost_) return BSTATUS_SESSION_LOST;
  deferred_.assign(1, "BEGIN");
  begun_ = false;
  inTxn_ = true;
  ++txn_;
  xid_ = 0;
  announce_.clear();
  return BSTATUS_SUCCESS;
}

void Connection::NoteTransactionId(int64_t xid) {
  if (inTxn_ && xid_ == 0) xid_ = xid;
}

void Connection::Announce(int64_t id) {
  if (inTxn_ && std::find(announce_.begin(), announce_.end(), id) == announce_.end()) announce_.push_back(id);
}

int16_t Connection::CommitTransaction() {
  if (!inTxn_) return BSTATUS_SUCCESS;
  inTxn_ = false;
  ++txn_;
  ++ownCommits_;
  Settle();
  Result r;
  if (lost_) return BSTATUS_SESSION_LOST;
  deferred_.clear();
  if (!begun_) return BSTATUS_SUCCESS;  // nothing of it reached the server
  // The notices in the same round trip, in a transaction of their own
  // that waits for no flush: the server serialises the commits of
  // transactions that notify, so they must be short. A notice lost with
  // the process is only the fast path lost: the count still tells.
  std::string sql = "COMMIT";
  for (std::size_t i = 0; i < announce_.size(); ++i) {
    sql += i == 0 ? "; SELECT set_config('synchronous_commit', 'off', true)" : "";
    sql += std::string(", pg_notify('") + kChangeChannel + "', '" + std::to_string(announce_[i]) + "')";
  }
  announce_.clear();
  if (PQsendQuery(conn_, sql.c_str()) != 0) {
    r.Reset(PQgetResult(conn_));  // the COMMIT's
    while (PGresult *more = PQgetResult(conn_)) PQclear(more);
  }
  TakeNotices();
  int16_t st = StatusFromResult(r.get(), conn_);
  lost_ = LostSession(st);
  // Without its answer the COMMIT may have been done or not: the server
  // knows, by the transaction's id.
  if (lost_) return xid_ != 0 ? Outcome(location_, backend_, xid_) : st;
  // COMMIT of a failed transaction answers ROLLBACK, without an error.
  if (st == BSTATUS_SUCCESS && std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0) st = BSTATUS_TRANSACTION;
  if (st != BSTATUS_SUCCESS && !lost_ && PQtransactionStatus(conn_) != PQTRANS_IDLE) Simple("ROLLBACK");
  return st;
}

void Connection::RollbackTransaction() {
  if (!inTxn_) return;
  inTxn_ = false;
  ++txn_;
  ++ownCommits_;  // runs read meanwhile may hold the rows undone
  deferred_.clear();
  if (begun_) Simple("ROLLBACK");
}

}  // namespace korvo::recmgr::pg

namespace korvo::recmgr::pg {

int16_t Connection::Outcome(const std::string &location, int backend, int64_t xid) {
  // The commit is done when the server's log of transactions says so, and
  // certainly not done once the transaction is no longer in progress
  // without it. A session the server still runs (its client's socket gone
  // unnoticed) may still be holding the transaction, or finishing its
  // COMMIT: it is ended, and its end awaited. All within the busy time;
  // past it, or with no server to ask, nobody knows: BSTATUS_COMMUNICATIONS.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMs());
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    std::shared_ptr<Connection> c;
    if (Get(location, &c) == BSTATUS_SUCCESS) {
      Params p;
      p.Int(xid);
      Result r;
      if (c->Run("korvo_outcome", "SELECT pg_xact_status($1::text::xid8)", {kInt8}, p, &r) == BSTATUS_SUCCESS &&
          r.rows() == 1 && !PQgetisnull(r.get(), 0, 0)) {
        const std::string status = r.Text(0, 0);
        if (status == "committed") return BSTATUS_SUCCESS;
        if (status == "aborted") return BSTATUS_SESSION_LOST;
        // In progress: the old session still has it. Only that session,
        // found by its process and its transaction, is ended.
        Params old;
        old.Int4(backend);
        old.Int(xid & 0xffffffff);
        c->Run("korvo_end_old",
               "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid = $1 AND "
               "backend_xid::text::bigint = $2",
               {kInt4, kInt8}, old, &r);
      }
    }
    if (std::chrono::steady_clock::now() + pause >= until) return BSTATUS_COMMUNICATIONS;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

}  // namespace korvo::recmgr::pg
