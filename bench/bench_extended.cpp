// Get Next Extended: the whole file along key 0, 1,000 whole records a call,
// against Get Next one record a call. Both by CPU time, per record. Both
// sides read the same runs of rows (Get Next reads ahead in runs of up to
// 1,024, kept for the next walk), so what the extended read can save is only
// the cost of a call per record. The second pair sets it against raw SQLite
// stepping the same records in the same order from the clustered table.
#include <vector>

#include "btr_block.h"
#include "company_data.h"
#include "pairs.h"
#include "raw_sqlite.h"

namespace korvo::bench {
namespace {

constexpr uint16_t kPerCall = 1000;
constexpr std::size_t kEntry = 2 + 4 + kRecLen;  // extracted length, position, the record

void Put16(std::vector<uint8_t> &d, std::size_t v) {
  d.push_back(static_cast<uint8_t>(v));
  d.push_back(static_cast<uint8_t>(v >> 8));
}

// No filter; one field, the whole record.
std::vector<uint8_t> Descriptor(const char *start) {
  std::vector<uint8_t> d;
  Put16(d, 16);
  d.push_back(static_cast<uint8_t>(start[0]));
  d.push_back(static_cast<uint8_t>(start[1]));
  Put16(d, 0);  // no rejection limit
  Put16(d, 0);  // no terms
  Put16(d, kPerCall);
  Put16(d, 1);
  Put16(d, kRecLen);
  Put16(d, 0);
  return d;
}

// The whole file in calls of kPerCall records, by CPU time.
Side ExtendedScan(BtrBlock &b, std::size_t n) {
  return [&b, n, first = Descriptor("EG"), next = Descriptor("UC"),
          buffer = std::vector<uint8_t>(2 + kPerCall * kEntry)]() mutable {
    const int64_t t0 = CpuNs();
    std::size_t count = 0;
    int16_t st = b.Op(BOP_GET_FIRST);
    for (const std::vector<uint8_t> *d = &first; st == 0; d = &next) {
      std::copy(d->begin(), d->end(), buffer.begin());
      auto len = static_cast<uint32_t>(buffer.size());
      st = BTRCALL(BOP_GET_NEXT_EXTENDED, b.block, buffer.data(), &len, b.key, sizeof b.key, 0);
      count += static_cast<std::size_t>(buffer[0] | buffer[1] << 8);
    }
    const int64_t t = CpuNs() - t0;
    benchmark::DoNotOptimize(buffer.data());
    CheckScan(st, count, n);
    return t;
  };
}

void GetNextExtended(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  BtrBlock ext(CompanyFile(n)), plain(CompanyFile(n));
  RunWarmPair(state, static_cast<double>(n), ExtendedScan(ext, n), BtrScan(plain, BOP_GET_FIRST, BOP_GET_NEXT, n));
}

void GetNextExtendedRaw(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  BtrBlock ext(CompanyFile(n));
  RawDb db(ClusteredFile(n));
  sqlite3_stmt *s = db.Prepare("SELECT data FROM raw_record ORDER BY k0");
  Finalizer fin{s};
  RunWarmPair(state, static_cast<double>(n), ExtendedScan(ext, n), RawScan(s, n));
}

}  // namespace

void RegisterExtended(const std::vector<int64_t> &sizes) {
  for (int64_t n : sizes) Register("GetNextExtended", n, GetNextExtended);
  for (int64_t n : sizes) Register("GetNextExtendedRaw", n, GetNextExtendedRaw);
}

}  // namespace korvo::bench
