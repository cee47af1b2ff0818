// Every benchmark is a pair run in one loop: each iteration does one unit
// of work through the record manager ("ours") and the same through its
// baseline, alternating which goes first, so that both meet the same
// machine (a shared machine's load comes and goes). The benchmark's own
// time is ours; the counters ours_ns and base_ns give both sides' time per
// operation, and the report takes its ratios from them.
#ifndef KORVO_BENCH_PAIRS_H
#define KORVO_BENCH_PAIRS_H

#include <benchmark/benchmark.h>
#include <korvo/btrcall.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct sqlite3_stmt;

namespace korvo::bench {

using BenchFn = void (*)(benchmark::State &);

// Registers `fn` as "<name>/<records>" (records 0 for none), timed by the
// times RunPair reports.
benchmark::internal::Benchmark *Register(const std::string &name, int64_t records, BenchFn fn);

// CPU time of this thread, for work that never waits (reads from files in
// the page cache: a busy machine disturbs them least), and wall-clock time,
// for work that waits for the disk or another process. Nanoseconds.
int64_t CpuNs();
int64_t WallNs();

// One side's unit of work; returns the nanoseconds it took by its clock.
using Side = std::function<int64_t()>;

// Runs the pair; `ops` is the number of operations in one unit of work.
void RunPair(benchmark::State &state, double ops, const Side &ours, const Side &base);
// RunPair for reads, which compare both sides with their files warm: each
// side does one unit of work first, untimed. A walk over the largest file
// takes most of a second, so a run measures only one or two of them, and
// without this the first, with every cache still empty, would weigh half.
void RunWarmPair(benchmark::State &state, double ops, const Side &ours, const Side &base);

struct BtrBlock;
// Fails the run unless a walk over n records ended at the end after n.
void CheckScan(int16_t last, std::size_t count, std::size_t n);
// A whole file along a key (or in physical order), one call per record, by
// CPU time.
Side BtrScan(BtrBlock &b, uint16_t first, uint16_t step, std::size_t n, int8_t keyNumber = 0);

// Raw SQLite's side of a walk: `s` stepped to its end, each row's record
// (column 0) and its key copied out, by CPU time; `s` is reset after.
Side RawScan(sqlite3_stmt *s, std::size_t n);

// Point reads come in batches over a fixed set of random records.
inline constexpr std::size_t kPointSamples = 4096;
inline constexpr std::size_t kPointBatch = 256;  // point reads per unit of work
// kPointSamples record numbers below n, the same in every run.
std::vector<uint64_t> RandomRecords(std::size_t n);
// Get Equal (or `op`, a biased one) on the codes of the records `picks`
// names, kPointBatch a unit of work, going round them; by CPU time.
Side BtrGetEqualBatch(BtrBlock &b, const std::vector<uint64_t> &picks, uint16_t op = BOP_GET_EQUAL);

void RegisterReads(const std::vector<int64_t> &sizes);
void RegisterFirst(const std::vector<int64_t> &sizes);  // bench_first.cpp: reads after a commit
void RegisterExtended(const std::vector<int64_t> &sizes);
void RegisterWrites(const std::vector<int64_t> &sizes);
void RegisterOpen(const std::vector<int64_t> &sizes);
void RegisterWindow(const std::vector<int64_t> &sizes);  // nothing without the program's windows
void RegisterTransactions(const std::vector<int64_t> &sizes);
void RegisterLmdb(const std::vector<int64_t> &sizes);
void RegisterOwner(const std::vector<int64_t> &sizes);
void RegisterServer(const std::vector<int64_t> &sizes);  // nothing without KORVO_BENCH_PG
void RegisterIndex(const std::vector<int64_t> &sizes);
void RegisterMoreOps(const std::vector<int64_t> &sizes);
void RegisterClients(const std::vector<int64_t> &sizes);
void RegisterSql(const std::vector<int64_t> &sizes);
void RegisterTrace(const std::vector<int64_t> &sizes);

}  // namespace korvo::bench

#endif  // KORVO_BENCH_PAIRS_H
