// One client of the ClientInserts benchmarks, a process of its own (the
// record manager keeps one connection per database per process):
//   korvo_bench_client FILE FIRST TRANSACTIONS PER
// opens FILE, runs one transaction of PER inserts (records FIRST on) so
// that what a session prepares once is behind it, says "ready", waits for
// a line on standard input, then runs TRANSACTIONS concurrent transactions
// of PER inserts each on the records after those, and says "done R LONGEST TOTAL" (R: transactions begun again after a
// refusal; the longest transaction, Begin to its End, and all of them
// together, in nanoseconds, refusals and their retries included).
// Any other failure says "failed ST" and exits 1.
//   korvo_bench_client raw:CONNINFO FIRST TRANSACTIONS PER
// does the same with libpq alone into the table korvo_bench_raw (made by
// the benchmark, the company file's columns and keys): each insert a round
// trip of its own as ours are, BEGIN sent with the first: the server's own
// rate for this work, the ceiling of ours.
#include <korvo/btrcall.h>
#include <libpq-fe.h>

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "btr_block.h"
#include "company_data.h"

using namespace korvo::bench;

namespace {

int16_t Txn(uint16_t op) { return BTRCALL(op, nullptr, nullptr, nullptr, nullptr, 0, 0); }

// A transaction refused for a while by another writer is tried again, as a
// program would: 85 (the file held past the wait) and 80.
bool Retry(int16_t st) { return st == BSTATUS_FILE_IN_USE || st == BSTATUS_CONFLICT || st == BSTATUS_DEADLOCK; }

int64_t Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

int Failed(int16_t st) {
  std::printf("failed %d\n", st);
  return 1;
}

// One connection inserting the company records into korvo_bench_raw.
class RawInserts {
 public:
  explicit RawInserts(const std::string &conninfo) : conn_(PQconnectdb(conninfo.c_str())) {}
  ~RawInserts() { PQfinish(conn_); }
  RawInserts(const RawInserts &) = delete;
  RawInserts &operator=(const RawInserts &) = delete;

  bool Ready() {
    if (PQstatus(conn_) != CONNECTION_OK) return false;
    const Oid bytea = 17;
    const Oid types[] = {bytea, bytea, bytea};
    return Done(PQprepare(conn_, "ins",
                          "INSERT INTO korvo_bench_raw(ver, data, k0, d0, k1) VALUES (1, $1, $2, 0, $3) "
                          "ON CONFLICT DO NOTHING RETURNING pos, d1",
                          3, types)) &&
           PQenterPipelineMode(conn_) == 1;
  }

  // One transaction of `per` records from `first` on.
  bool Transaction(uint64_t first, long per) {
    for (long i = 0; i < per; ++i) {
      uint8_t record[kRecLen], name[kNameLen];
      MakeRecord(first + static_cast<uint64_t>(i), record);
      for (std::size_t j = 0; j < kNameLen; ++j)  // the name key is case-blind
        name[j] = static_cast<uint8_t>(std::toupper(record[kNameOff + j]));
      const char *values[] = {reinterpret_cast<const char *>(record), reinterpret_cast<const char *>(record),
                              reinterpret_cast<const char *>(name)};
      const int lengths[] = {static_cast<int>(kRecLen), static_cast<int>(kCodeLen), static_cast<int>(kNameLen)};
      const int formats[] = {1, 1, 1};
      if (i == 0 && PQsendQueryParams(conn_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) != 1) return false;
      if (PQsendQueryPrepared(conn_, "ins", 3, values, lengths, formats, 1) != 1 || !Sync(i == 0 ? 2 : 1))
        return false;
    }
    return PQsendQueryParams(conn_, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 && Sync(1);
  }

 private:
  static bool Done(PGresult *r) {
    const ExecStatusType st = PQresultStatus(r);
    PQclear(r);
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  }
  // Sends the sync and reads the answers of `statements` statements.
  bool Sync(int statements) {
    if (PQpipelineSync(conn_) != 1) return false;
    bool ok = true;
    for (int i = 0; i < statements; ++i) {
      ok = Done(PQgetResult(conn_)) && ok;
      while (PGresult *end = PQgetResult(conn_)) PQclear(end);
    }
    PGresult *sync = PQgetResult(conn_);
    ok = PQresultStatus(sync) == PGRES_PIPELINE_SYNC && ok;
    PQclear(sync);
    return ok;
  }
  PGconn *conn_;
};

int Raw(const std::string &conninfo, uint64_t first, long transactions, long per) {
  RawInserts raw(conninfo);
  uint64_t next = first;
  int64_t longest = 0, total = 0;
  const auto transaction = [&] {
    const int64_t began = Now();
    if (!raw.Transaction(next, per)) return false;
    const int64_t took = Now() - began;
    longest = std::max(longest, took);
    total += took;
    next += static_cast<uint64_t>(per);
    return true;
  };
  if (!raw.Ready() || !transaction()) return Failed(BSTATUS_COMMUNICATIONS);
  longest = 0, total = 0;
  std::printf("ready\n");
  std::fflush(stdout);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 1;
  for (long t = 0; t < transactions; ++t)
    if (!transaction()) return Failed(BSTATUS_COMMUNICATIONS);
  std::printf("done 0 %lld %lld\n", static_cast<long long>(longest), static_cast<long long>(total));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) return 2;
  const std::string file = argv[1];
  const uint64_t first = std::strtoull(argv[2], nullptr, 10);
  const long transactions = std::atol(argv[3]), per = std::atol(argv[4]);
  if (file.rfind("raw:", 0) == 0) return Raw(file.substr(4), first, transactions, per);
  BtrBlock b;
  if (const int16_t st = b.TryOpen(file)) return Failed(st);
  long again = 0;
  int64_t longest = 0, total = 0;
  uint64_t next = first;
  // One transaction: false when it failed otherwise than by a refusal to retry.
  const auto transaction = [&](int16_t *failed) {
    const int64_t began = Now();
    for (;;) {
      int16_t st = Txn(BOP_BEGIN_TRANSACTION + BOP_CONCURRENT);
      if (st != 0) return *failed = st, false;
      for (long i = 0; i < per && st == 0; ++i) {
        MakeRecord(next + static_cast<uint64_t>(i), b.record);
        st = b.Op(BOP_INSERT);
      }
      st = st == 0 ? Txn(BOP_END_TRANSACTION) : (Txn(BOP_ABORT_TRANSACTION), st);
      if (st == 0) break;
      if (!Retry(st)) return *failed = st, false;
      ++again;
    }
    const int64_t took = Now() - began;
    longest = std::max(longest, took);
    total += took;
    next += static_cast<uint64_t>(per);
    return true;
  };
  int16_t failed = 0;
  if (!transaction(&failed)) return Failed(failed);
  again = 0, longest = 0, total = 0;
  std::printf("ready\n");
  std::fflush(stdout);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 1;
  for (long t = 0; t < transactions; ++t)
    if (!transaction(&failed)) return Failed(failed);
  std::printf("done %ld %lld %lld\n", again, static_cast<long long>(longest), static_cast<long long>(total));
  return 0;
}
