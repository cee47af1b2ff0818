// Files in a PostgreSQL database (KORVO_BENCH_PG, a location URI; nothing
// without it): Get Next over the whole file against one libpq cursor
// fetching the same rows in key order in batches, and Get Equal on random
// codes against a raw prepared lookup of the same form. Both sides wait for
// the server: wall-clock time.
#include <korvo/btrcall.h>
#include <korvo/recmgr_tools.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "btr_block.h"
#include "company_data.h"
#include "pairs.h"
#include "raw_sqlite.h"

namespace korvo::bench {
namespace {

// An unset variable reads as an empty string, which RegisterServer takes as the sign to register
// nothing.
std::string Location() {
  const char *uri = std::getenv("KORVO_BENCH_PG");
  return uri != nullptr ? uri : "";
}

// The file goes before any query part, so options stay at the end: "base?opt=1" with file "x"
// gives "base/x?opt=1". Without a "?", q is npos and the whole location is the prefix.
std::string ServerName(const std::string &file) {
  const std::string loc = Location();
  const std::size_t q = loc.find('?');
  return loc.substr(0, q) + "/" + file + (q == std::string::npos ? "" : loc.substr(q));
}

// The server's company file of n records, made once (a bulk load) and kept.
std::string ServerFile(std::size_t n) {
  const std::string name = ServerName("korvo-bench-" + std::to_string(n) + "/company.btr");
  BtrBlock probe;
  // A file that opens is reused as it is; any other status leads on to creating and loading it.
  if (probe.TryOpen(name) == 0) return name;
  std::vector<uint8_t> spec = CompanySpec();
  std::vector<char> key(name.begin(), name.end());
  // Zero padding brings the buffer to the 255 bytes passed as the key length below.
  key.resize(255, '\0');
  uint8_t block[KORVO_POS_BLOCK_SIZE] = {};
  auto len = static_cast<uint32_t>(spec.size());
  if (const int16_t st = BTRCALL(BOP_CREATE, block, spec.data(), &len, key.data(), 255, 0)) Fail("Create " + name, st);
  BtrBlock b(name);
  std::vector<uint8_t> records = MakeRecords(0, n);
  if (const int16_t st = recmgr::BulkInsert(b.block, records.data(), n, nullptr)) Fail("BulkInsert " + name, st);
  return name;
}

// Owns the connection: PQfinish runs when the value goes out of scope, so it must outlive the
// lambdas using the raw pointer.
struct Raw {
  std::unique_ptr<PGconn, void (*)(PGconn *)> conn{nullptr, PQfinish};
  std::string table;
};

// A connection of the baseline's own, and the table the file's records are in.
Raw Connect(const std::string &file) {
  Raw r;
  r.conn.reset(PQconnectdb(Location().c_str()));
  if (PQstatus(r.conn.get()) != CONNECTION_OK) Fail("connect", 96);
  // Undoes ServerName: drops the location up to its "?" and the joining slash, then the next line
  // cuts the query, leaving "korvo-bench-1000/company.btr" for n = 1000.
  const std::string bare = file.substr(Location().substr(0, Location().find('?')).size() + 1);
  const std::string plain = bare.substr(0, bare.find('?'));
  const char *values[] = {plain.c_str()};
  // The last argument asks for text results, so the id comes back as digits that can be appended
  // to the table name: id 12 gives korvo.r12.
  PGresult *res = PQexecParams(r.conn.get(), "SELECT id FROM korvo.files WHERE name = convert_to($1, 'UTF8')", 1,
                               nullptr, values, nullptr, nullptr, 0);
  // A failed query also has zero tuples, so it ends here too.
  if (PQntuples(res) != 1) Fail("catalog", 12);
  r.table = std::string("korvo.r") + PQgetvalue(res, 0, 0);
  PQclear(res);
  return r;
}

void ServerGetNext(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string file = ServerFile(n);
  BtrBlock b(file);
  Raw raw = Connect(file);
  PGconn *c = raw.conn.get();
  const Side ours = [&b, n] {
    const int64_t t0 = WallNs();
    std::size_t count = 0;
    int16_t st = b.Op(BOP_GET_FIRST, 0);
    // Stops at the first nonzero status; CheckScan then accepts only end of file after exactly n
    // records.
    for (; st == 0; st = b.Op(BOP_GET_NEXT, 0)) ++count;
    const int64_t t = WallNs() - t0;
    CheckScan(st, count, n);
    return t;
  };
  // BINARY delivers data as raw bytes, so column 2 (counted from zero) can be copied without
  // decoding.
  const std::string declare = "DECLARE walk BINARY CURSOR FOR SELECT pos, ver, data, k0, d0 FROM " + raw.table +
                              " ORDER BY k0";
  const Side base = [c, n, &declare] {
    uint8_t record[kRecLen];
    const int64_t t0 = WallNs();
    std::size_t count = 0;
    // A cursor declared without WITH HOLD lives only inside a transaction. The COMMIT below closes
    // it, which frees the name "walk" for the next sample.
    PQclear(PQexec(c, "BEGIN"));
    PQclear(PQexec(c, declare.c_str()));
    for (;;) {
      PGresult *r = PQexec(c, "FETCH 1024 FROM walk");
      const int rows = PQntuples(r);
      for (int i = 0; i < rows; ++i) std::memcpy(record, PQgetvalue(r, i, 2), kRecLen);
      count += static_cast<std::size_t>(rows);
      PQclear(r);
      // The end shows only as an empty fetch: 2000 rows take batches of 1024, 976 and 0. A failed
      // fetch also yields no rows, and the count check then catches the shortfall.
      if (rows == 0) break;
    }
    PQclear(PQexec(c, "COMMIT"));
    const int64_t t = WallNs() - t0;
    benchmark::DoNotOptimize(record);
    CheckScan(BSTATUS_END_OF_FILE, count, n);
    return t;
  };
  RunWarmPair(state, static_cast<double>(n), ours, base);
}

void ServerGetEqual(benchmark::State &state) {
  constexpr std::size_t kBatch = 256;
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string file = ServerFile(n);
  BtrBlock b(file);
  Raw raw = Connect(file);
  PGconn *c = raw.conn.get();
  const Oid bytea = 17;
  // Prepared once on this connection, before timing, so each lookup sends only the name "eq" and
  // its parameter.
  PQclear(PQprepare(c, "eq", ("SELECT pos, ver, data, k0, d0 FROM " + raw.table + " WHERE k0 = $1 LIMIT 1").c_str(),
                    1, &bytea));
  std::mt19937_64 rng(7);
  std::vector<uint64_t> picks(kBatch);
  const auto pick = [&] {
    // Both sides refill picks from one generator before starting their clocks, so drawing is
    // untimed and each batch continues the same random sequence.
    for (uint64_t &p : picks) p = rng() % n;
  };
  const Side ours = [&] {
    pick();
    const int64_t t0 = WallNs();
    for (const uint64_t i : picks) {
      std::memset(b.key, 0, sizeof b.key);
      MakeCode(i, b.key);
      if (const int16_t st = b.Op(BOP_GET_EQUAL, 0)) Fail("Get Equal", st);
    }
    return WallNs() - t0;
  };
  const Side base = [&] {
    pick();
    uint8_t code[kCodeLen], form[kCodeLen], record[kRecLen];
    const int64_t t0 = WallNs();
    for (const uint64_t i : picks) {
      MakeCode(i, code);
      CodeForm(code, form);
      // Sent in binary format with an explicit length, so zero bytes in the form do not cut it
      // short.
      const char *values[] = {reinterpret_cast<const char *>(form)};
      const int lengths[] = {static_cast<int>(kCodeLen)}, formats[] = {1};
      PGresult *r = PQexecPrepared(c, "eq", 1, values, lengths, formats, 1);
      if (PQntuples(r) != 1) Fail("raw lookup", 4);
      std::memcpy(record, PQgetvalue(r, 0, 2), kRecLen);
      PQclear(r);
    }
    benchmark::DoNotOptimize(record);
    return WallNs() - t0;
  };
  RunWarmPair(state, kBatch, ours, base);
}

}  // namespace

void RegisterServer(const std::vector<int64_t> &sizes) {
  if (Location().empty()) return;
  for (int64_t n : sizes) {
    // The limit is inclusive: 100000 still runs. Both benchmarks for a size share the file that
    // ServerFile keeps.
    if (n > 100000) continue;  // the load alone would take long over the network
    Register("ServerGetNext", n, ServerGetNext);
    Register("ServerGetEqual", n, ServerGetEqual);
  }
}

}  // namespace korvo::bench
