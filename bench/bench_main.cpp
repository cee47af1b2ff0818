// The benchmarks against raw SQLite. Files of 10,000, 100,000 and 1,000,000
// company records are built once into the cache directory (see
// company_data.h); KORVO_BENCH_SIZES="10000,100000" picks other sizes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "company_data.h"
#include "pairs.h"

namespace korvo::bench {
namespace {

// Widens the seconds to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
int64_t Clock(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

}  // namespace

// Counts the calling thread alone, so waits for the disk and work done by other threads or
// processes are left out.
int64_t CpuNs() { return Clock(CLOCK_THREAD_CPUTIME_ID); }
int64_t WallNs() { return Clock(CLOCK_MONOTONIC); }

// With manual time the library sees only what RunPair passes to SetIterationTime. The result is
// returned so that a caller can chain settings such as Iterations.
benchmark::internal::Benchmark *Register(const std::string &name, int64_t records, BenchFn fn) {
  return benchmark::RegisterBenchmark(name.c_str(), fn)->Arg(records)->Unit(benchmark::kMicrosecond)->UseManualTime();
}

void RunWarmPair(benchmark::State &state, double ops, const Side &ours, const Side &base) {
  ours();
  base();
  RunPair(state, ops, ours, base);
}

// Each side returns its own nanoseconds for one unit of `ops` operations. Three units of 1,000,000
// ns at 1,000 ops report 1000 ns per operation.
void RunPair(benchmark::State &state, double ops, const Side &ours, const Side &base) {
  double oursNs = 0, baseNs = 0, units = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    int64_t o = 0, b = 0;
    if (oursFirst) {
      o = ours();
      b = base();
    } else {
      b = base();
      o = ours();
    }
    // Swaps which side goes first, so that neither always runs on the caches the other left.
    oursFirst = !oursFirst;
    oursNs += static_cast<double>(o);
    baseNs += static_cast<double>(b);
    units += 1;
    // Only our time, in seconds, steers how many iterations the library makes; the base shows up
    // just in its counter.
    state.SetIterationTime(static_cast<double>(o) * 1e-9);
  }
  if (units > 0) {
    state.counters["ours_ns"] = oursNs / (units * ops);
    state.counters["base_ns"] = baseNs / (units * ops);
  }
}

}  // namespace korvo::bench

int main(int argc, char **argv) {
  std::vector<int64_t> sizes{10000, 100000, 1000000};
  // Unset or empty keeps the default sizes.
  if (const char *env = std::getenv("KORVO_BENCH_SIZES"); env != nullptr && *env != '\0') {
    sizes.clear();
    std::stringstream in(env);
    for (std::string item; std::getline(in, item, ',');) sizes.push_back(std::stoll(item));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  korvo::bench::RegisterReads(sizes);
  korvo::bench::RegisterFirst(sizes);
  korvo::bench::RegisterExtended(sizes);
  korvo::bench::RegisterWrites(sizes);
  korvo::bench::RegisterOpen(sizes);
  korvo::bench::RegisterWindow(sizes);
  korvo::bench::RegisterTransactions(sizes);
  korvo::bench::RegisterLmdb(sizes);
  korvo::bench::RegisterOwner(sizes);
  korvo::bench::RegisterServer(sizes);
  korvo::bench::RegisterSql(sizes);
  korvo::bench::RegisterIndex(sizes);
  korvo::bench::RegisterMoreOps(sizes);
  korvo::bench::RegisterClients(sizes);
  korvo::bench::RegisterTrace(sizes);
  benchmark::RunSpecifiedBenchmarks();
  // Only after the last run: benchmarks keep scratch copies in use from one run to the next.
  korvo::bench::RemoveScratchCopies();
  benchmark::Shutdown();
  return 0;
}
