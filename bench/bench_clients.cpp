// Several client processes inserting into one file, each in transactions of
// kPer records (korvo_bench_client): on disk, and in the database of
// KORVO_BENCH_PG. Ours is k clients at once, each kTransactions; the
// baseline is one client doing all k * kTransactions alone, so the ratio
// is the time per insert with k clients over the time with one: 1 when
// the writers take turns, 1/k when they run side by side. It is the steady
// rate: wall time from the moment every client has the file open and has
// made its first transaction (what a session prepares once: statements on
// a server, the file's pages) to the last one's End.
//
// ClientTail: kTailClients clients at once, each kTailTransactions; ours is
// the longest any transaction took (Begin to End, waits for the file
// included), the baseline the mean: writers that take turns keep the two
// near, writers served unfairly leave some waiting near the busy limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "btr_block.h"
#include "company_data.h"
#include "pairs.h"

namespace korvo::bench {
namespace {

constexpr int kPer = 10;           // inserts a transaction
constexpr int kTransactions = 300;  // a client's, in one unit of work
constexpr int kClients[] = {1, 2, 4, 8};
constexpr int kTailClients = 32, kTailTransactions = 20;

struct Client {
  pid_t pid = -1;
  FILE *in = nullptr;   // its standard input
  FILE *out = nullptr;  // its standard output
};

Client Spawn(const std::string &file, uint64_t first, int transactions) {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) Fail("pipe", 0);
  const std::string from = std::to_string(first), count = std::to_string(transactions),
                    per = std::to_string(kPer);
  Client c;
  c.pid = fork();
  if (c.pid < 0) Fail("fork", 0);
  if (c.pid == 0) {
    dup2(down[0], 0);
    dup2(up[1], 1);
    for (int fd : {down[0], down[1], up[0], up[1]}) close(fd);
    execl(KORVO_BENCH_CLIENT, "korvo_bench_client", file.c_str(), from.c_str(), count.c_str(), per.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  close(down[0]);
  close(up[1]);
  c.in = fdopen(down[1], "w");
  c.out = fdopen(up[0], "r");
  return c;
}

std::string Line(Client &c) {
  char line[64] = {};
  if (std::fgets(line, sizeof line, c.out) == nullptr) return {};
  return std::string(line, std::strcspn(line, "\n"));
}

// Runs `clients` processes of `transactions` each on `file`, records from
// *next on; the wall time from the go to the last one done. Each client's
// "done" line goes into *done when given.
int64_t RunClients(const std::string &file, int clients, int transactions, uint64_t *next,
                   std::vector<std::string> *done = nullptr) {
  signal(SIGPIPE, SIG_IGN);  // a client that died is reported by what it said, not by killing the run
  std::vector<Client> all;
  for (int i = 0; i < clients; ++i) {
    all.push_back(Spawn(file, *next, transactions));
    *next += static_cast<uint64_t>(transactions + 1) * kPer;  // its first, unmeasured, as well
  }
  for (Client &c : all)
    if (const std::string said = Line(c); said != "ready") Fail("client: " + said, 0);
  const int64_t t0 = WallNs();
  for (Client &c : all) {
    std::fputs("go\n", c.in);
    std::fflush(c.in);
  }
  std::string failure;
  for (Client &c : all) {
    const std::string said = Line(c);
    if (said.rfind("done", 0) != 0 && failure.empty()) failure = said;
    if (done != nullptr) done->push_back(said);
  }
  const int64_t t = WallNs() - t0;
  for (Client &c : all) {
    std::fclose(c.in);
    std::fclose(c.out);
    int status = 0;
    waitpid(c.pid, &status, 0);
  }
  if (!failure.empty()) Fail("client: " + failure, 0);
  return t;
}

void Clients(benchmark::State &state, const std::string &file) {
  const int clients = static_cast<int>(state.range(0));
  static std::map<std::string, uint64_t> taken;  // record numbers never inserted twice into a file
  uint64_t &next = taken[file];
  if (next == 0) next = 100000000;  // past every cached file's records
  const Side together = [&] { return RunClients(file, clients, kTransactions, &next); };
  const Side alone = [&] { return RunClients(file, 1, clients * kTransactions, &next); };
  RunPair(state, static_cast<double>(clients) * kTransactions * kPer, together, alone);
}

void ClientTail(benchmark::State &state) {
  static const std::string file = ScratchCopy(10000, "tail");
  static uint64_t next = 100000000;
  int64_t longest = 0, total = 0, count = 0;
  for (auto _ : state) {
    std::vector<std::string> done;
    const int64_t t = RunClients(file, kTailClients, kTailTransactions, &next, &done);
    state.SetIterationTime(static_cast<double>(t) / 1e9);
    for (const std::string &line : done) {
      long again = 0;
      long long most = 0, sum = 0;
      if (std::sscanf(line.c_str(), "done %ld %lld %lld", &again, &most, &sum) != 3) Fail("client: " + line, 0);
      longest = std::max<int64_t>(longest, most);
      total += sum;
      count += kTailTransactions;
    }
  }
  state.counters["ours_ns"] = static_cast<double>(longest);
  state.counters["base_ns"] = static_cast<double>(total) / static_cast<double>(count);
}

void ClientInserts(benchmark::State &state) {
  static const std::string file = ScratchCopy(10000, "clients");
  Clients(state, file);
}

// A fresh empty company file in the server's database, made once a run
// (the record numbers past those of earlier runs).
void ServerClientInserts(benchmark::State &state) {
  static const std::string file = [] {
    const std::string loc = std::getenv("KORVO_BENCH_PG");
    const std::size_t q = loc.find('?');
    const std::string name = loc.substr(0, q) + "/korvo-bench-clients/company.btr" +
                             (q == std::string::npos ? "" : loc.substr(q));
    std::vector<uint8_t> spec = CompanySpec();
    std::vector<char> key(name.begin(), name.end());
    key.resize(255, '\0');
    uint8_t block[KORVO_POS_BLOCK_SIZE] = {};
    auto len = static_cast<uint32_t>(spec.size());
    if (const int16_t st = BTRCALL(BOP_CREATE, block, spec.data(), &len, key.data(), 255, 0))
      Fail("Create " + name, st);
    return name;
  }();
  Clients(state, file);
}

// The same work by libpq alone, into a plain table of the company file's
// columns and keys made afresh each run.
void ServerRawClientInserts(benchmark::State &state) {
  static const std::string conninfo = [] {
    const std::string loc = std::getenv("KORVO_BENCH_PG");
    PGconn *c = PQconnectdb(loc.c_str());
    PGresult *r = PQexec(c,
                         "DROP TABLE IF EXISTS korvo_bench_raw; "
                         "CREATE TABLE korvo_bench_raw(pos bigserial PRIMARY KEY, ver bigint NOT NULL, "
                         "data bytea NOT NULL, k0 bytea NOT NULL UNIQUE, d0 bigint NOT NULL, k1 bytea NOT NULL, "
                         "d1 bigserial, UNIQUE (k1, d1))");
    const bool made = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    PQfinish(c);
    if (!made) Fail("the raw clients' table", BSTATUS_COMMUNICATIONS);
    return "raw:" + loc;
  }();
  Clients(state, conninfo);
}

}  // namespace

void RegisterClients(const std::vector<int64_t> &) {
  for (const int k : kClients) Register("ClientInserts", k, ClientInserts);
  Register("ClientTail", kTailClients, ClientTail);
  if (const char *pg = std::getenv("KORVO_BENCH_PG"); pg != nullptr && *pg != '\0')
    for (const int k : kClients) {
      Register("ServerClientInserts", k, ServerClientInserts);
      Register("ServerRawClientInserts", k, ServerRawClientInserts);
    }
}

}  // namespace korvo::bench
