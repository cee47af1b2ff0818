// One connection per database per client of the process (backend/session.h),
// shared by every file of that database the client opens: so a transaction
// over several of them is one server transaction, and two clients have two
// sessions, whose transactions and locks keep apart on the server. Statements are prepared once per connection, parameters and
// results travel in binary (bytea as it is, integers big-endian): no value
// is ever part of a statement's text.
#ifndef KORVO_RECMGR_BACKEND_POSTGRES_CONNECTION_H
#define KORVO_RECMGR_BACKEND_POSTGRES_CONNECTION_H

#include <libpq-fe.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvo::recmgr::pg {

// Type oids of the parameters we send.
inline constexpr Oid kInt8 = 20, kBytea = 17, kInt4 = 23;

// A statement's parameters, all in binary. Bytes are not copied: they must
// stay where they are until the statement ran.
class Params {
 public:
  Params() { ints_.reserve(kMost); }
  // For a statement of more values than kMost: room for `most` integers.
  explicit Params(std::size_t most) { ints_.reserve(most); }
  Params(const Params &) = delete;
  Params &operator=(const Params &) = delete;
  void Bytes(const void *p, std::size_t n);
  void Bytes(const std::string &s) { Bytes(s.data(), s.size()); }
  // A key form, NULL when empty: the record is left out of its null key.
  void Form(const std::string &s) {
    if (s.empty()) {
      Null();
    } else {
      Bytes(s);
    }
  }
  void Null();
  void Int(int64_t v);
  void Int4(int32_t v);
  int size() const { return static_cast<int>(values_.size()); }
  const char *const *values() const { return values_.data(); }
  const int *lengths() const { return lengths_.data(); }
  const int *formats() const { return formats_.data(); }

 private:
  static constexpr std::size_t kMost = 64;  // more than any statement of ours takes
  std::vector<const char *> values_;
  std::vector<int> lengths_, formats_;
  std::vector<std::array<char, 8>> ints_;
};

// A result, cleared when it goes.
class Result {
 public:
  Result() = default;
  ~Result() { PQclear(r_); }
  Result(const Result &) = delete;
  Result &operator=(const Result &) = delete;
  void Reset(PGresult *r) {
    PQclear(r_);
    r_ = r;
  }
  PGresult *Release() {
    PGresult *r = r_;
    r_ = nullptr;
    return r;
  }
  PGresult *get() const { return r_; }
  int rows() const { return r_ != nullptr ? PQntuples(r_) : 0; }
  int64_t Int(int row, int col) const;
  // An int8 column, its length not asked: the columns of our own
  // statements' runs, read once a row.
  int64_t Int8(int row, int col) const;
  // A bytea or text column: its bytes and length.
  const uint8_t *Bytes(int row, int col) const {
    return reinterpret_cast<const uint8_t *>(PQgetvalue(r_, row, col));
  }
  std::size_t Length(int row, int col) const { return static_cast<std::size_t>(PQgetlength(r_, row, col)); }
  std::string Text(int row, int col) const {
    return std::string(reinterpret_cast<const char *>(Bytes(row, col)), Length(row, col));
  }

 private:
  PGresult *r_ = nullptr;
};

class Connection {
 public:
  // The call's client's connection to the database of `location` (a URI
  // without a file name), made now when there is none or the last one was
  // lost.
  // BSTATUS_COMMUNICATIONS when the server cannot be reached,
  // BSTATUS_SERVER_ERROR when it refuses.
  static int16_t Get(const std::string &location, std::shared_ptr<Connection> *out);
  // The number of the connection Get would give now: a lost connection's
  // files are other files than those of the next one (their blocks lost
  // their positions and their transaction with it).
  static uint64_t CurrentSerial(const std::string &location);
  // The client of `session` is gone: its connections end with the last
  // file on them.
  static void EndSession(uint64_t session);
  // In a child of fork: the parent's connections share its sockets, so the
  // child makes its own; the parent's are never used, nor finished (a
  // Terminate sent from here would end the parent's session).
  static void LeaveInherited();

  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  uint64_t serial() const { return serial_; }
  bool lost() const { return lost_; }

  // Runs the statement `name`, prepared from `sql` for parameters of
  // `types` on its first use on this connection. *out holds the rows
  // (binary). A status from pg_status.h; a lost connection is remembered.
  int16_t Run(const std::string &name, const std::string &sql, const std::vector<Oid> &types, const Params &p,
              Result *out);
  // A statement of constant text without parameters (BEGIN, COMMIT, DDL
  // made from numbers only).
  int16_t Simple(const std::string &sql);

  // A statement of constant text inside the server transaction whose
  // answer nobody waits for (a savepoint, its release, a transaction lock):
  // it goes with the next statement, in the same round trip, before it, and
  // its failure is that statement's (which is then not run). A COMMIT or
  // ROLLBACK takes the place of those still waiting, which only the
  // transaction needed. Undefer takes back the last one when it is `sql`
  // and still waiting: true then.
  void Defer(std::string sql) { deferred_.push_back(std::move(sql)); }
  bool Undefer(const std::string &sql);

  // Commits of other processes to file `id` as this connection has heard of
  // them, and the connection's own commits: together a commit stamp.
  // Reading them takes what the server sent meanwhile, without a round trip.
  void Poll();
  // Poll for a caller that asks before every row: a read of the socket is a
  // system call, so it is read at most once every kListenEvery, and what
  // came meanwhile is taken by the next read.
  void Listen();
  static constexpr std::chrono::microseconds kListenEvery{20};

  // Statements sent without waiting for their answer, one on its way at a
  // time: each sends only when nothing else is on its way (false otherwise,
  // or when the connection is lost). The answer is taken by a later Poll,
  // Listen or Settle, and every other statement first waits for it.
  //
  // Ask: file `id`'s count of write transactions. Confirmed is the latest
  // count taken, by Ask or by the rows of Send, with the moment it was
  // asked: the count is the server's as of then or later.
  struct Count {
    int64_t commits = -1;
    std::chrono::steady_clock::time_point asked{};
  };
  bool Ask(int64_t id);
  Count Confirmed(int64_t id) const;
  // Send: rows read ahead, prepared statement `name` as Run has it; its
  // rows carry file `id`'s count in column `countCol`. *tag names them for
  // TakeRows, which gives them (waiting while they are on their way) or
  // false when they failed or other rows were sent since.
  bool Send(const std::string &name, const std::string &sql, const std::vector<Oid> &types, const Params &p,
            int64_t id, int countCol, uint64_t *tag);
  bool TakeRows(uint64_t tag, Result *out);
  // Waits for the answer on its way, if any.
  void Settle();
  uint64_t Heard(int64_t id) const;
  // Of those, the commits that changed the file's keys (Create and Drop
  // Index notify kKeysChanged too).
  uint64_t KeysHeard(int64_t id) const;
  uint64_t ownCommits() const { return ownCommits_; }

  // The server transaction: open from a Hold (or a write) until COMMIT or
  // ROLLBACK. `transaction()` numbers them, so that a file held in one knows
  // when it ended. Its BEGIN is deferred (Defer): a transaction that ends
  // before any statement of it was sent costs no round trip.
  bool inTransaction() const { return inTxn_; }
  uint64_t transaction() const { return txn_; }
  int16_t BeginTransaction();
  // When the connection is lost on the way (COMMIT sent, no answer), the
  // outcome is asked of the server on a new connection, by the id of the
  // transaction noted by its first write: BSTATUS_SUCCESS when it
  // committed, BSTATUS_SESSION_LOST when it certainly did not (a retry is
  // safe), BSTATUS_COMMUNICATIONS when that cannot be learned. A
  // transaction without a noted id gives BSTATUS_SESSION_LOST as before.
  int16_t CommitTransaction();
  void RollbackTransaction();
  // The server transaction's id (pg_current_xact_id), the first noted in it.
  void NoteTransactionId(int64_t xid);
  // File `id` is written in the server transaction: once it commits, the
  // notice goes out on kChangeChannel. Not from inside the transaction: the
  // server commits transactions that notify one at a time, flush and all,
  // which would make every writer of the database take turns.
  void Announce(int64_t id);

  // What this process holds of each file (by its id), so that its own
  // blocks keep apart like other processes': the server's advisory locks
  // never refuse the session that holds them.
  struct Holds {
    int shared = 0;
    bool exclusive = false;
  };
  std::map<int64_t, Holds> &holds() { return holds_; }

 private:
  Connection() = default;
  void TakeNotices();
  // Prepares `name` from `sql` on its first use: a status, 0 when it is there.
  int16_t Prepare(const std::string &name, const std::string &sql, const std::vector<Oid> &types);
  // Run with the deferred statements before it, in one pipeline.
  int16_t RunPipelined(const std::string &name, const std::string &sql, const std::vector<Oid> &types,
                       const Params &p, Result *out);
  // The deferred statements as text to put before `sql`.
  std::string WithDeferred(const std::string &sql);
  // The answer of Ask, once it is all there (or, waiting, when it is).
  void TakeAnswer();
  // What became of transaction `xid` of the lost session whose server
  // process was `backend` (CommitTransaction's statuses).
  static int16_t Outcome(const std::string &location, int backend, int64_t xid);

  PGconn *conn_ = nullptr;
  uint64_t serial_ = 0;
  std::string location_;
  int backend_ = 0;  // the server's process of this session
  int64_t xid_ = 0;  // of the server transaction, once noted
  std::vector<int64_t> announce_;  // files written in it
  bool lost_ = false;
  bool inTxn_ = false;
  bool begun_ = false;  // the transaction's BEGIN has been sent
  uint64_t txn_ = 0;
  std::vector<std::string> deferred_;
  uint64_t ownCommits_ = 0;
  std::unordered_set<std::string> prepared_;
  std::unordered_map<int64_t, uint64_t> heard_, keysHeard_;
  std::chrono::steady_clock::time_point listened_{};
  // The statement on its way: the file whose count its rows carry (in
  // column askedCount_), when it was sent, and the tag of rows to keep.
  bool asking_ = false;
  int64_t askedId_ = 0;
  int askedCount_ = 0;
  std::chrono::steady_clock::time_point askedAt_{};
  uint64_t askedRows_ = 0, lastTag_ = 0;
  std::unordered_map<int64_t, Count> confirmed_;
  Result rows_;  // the rows of Send, kept for TakeRows
  uint64_t rowsTag_ = 0;
  std::map<int64_t, Holds> holds_;
};

// The channel every write notifies, with the file's id as the payload; a
// change of the file's keys adds kKeysNotice after the id.
inline constexpr const char *kChangeChannel = "korvo_changes";
inline constexpr char kKeysNotice = 'k';

}  // namespace korvo::recmgr::pg

#endif  // KORVO_RECMGR_BACKEND_POSTGRES_CONNECTION_H
