// Company-shaped data for the benchmarks: 120-byte records with key 0 a
// unique lstring 6 code and key 1 a case-insensitive lstring 26 name with
// duplicates, the layout of company/company.json. Files of a given size are
// built once with BulkInsert and kept in the cache directory, so reruns start
// at once.
#ifndef KORVO_BENCH_COMPANY_DATA_H
#define KORVO_BENCH_COMPANY_DATA_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvo::bench {

inline constexpr std::size_t kRecLen = 120;
inline constexpr std::size_t kCodeLen = 6;   // key 0, offset 0
inline constexpr std::size_t kNameOff = 6;   // key 1
inline constexpr std::size_t kNameLen = 26;

// The record numbered `i`: its code is unique among all i below 36^5, and
// its name repeats about every third record, in varying letter case.
void MakeRecord(uint64_t i, uint8_t *out);
std::vector<uint8_t> MakeRecords(uint64_t first, std::size_t count);

// The code of record `i` as it stands in a key buffer (length byte, chars).
void MakeCode(uint64_t i, uint8_t out[kCodeLen]);

// The file specification of the company file.
std::vector<uint8_t> CompanySpec();

// Where the cached files live: $KORVO_BENCH_DIR, else $TMPDIR/korvo-bench;
// the run stops when that is in memory rather than on a disk.
std::string CacheDir();

// The path of a company file holding records 0 .. n-1 in that order
// (positions 1 .. n), building it first when the cache has none.
const std::string &CompanyFile(std::size_t n);

// A fresh copy of the cached file of `n` records (or of `from`), for
// benchmarks that write.
std::string ScratchCopy(std::size_t n, const std::string &tag);
std::string ScratchCopyOf(const std::string &from, std::size_t n, const std::string &tag);
// Removes every copy ScratchCopy made (the cached files stay).
void RemoveScratchCopies();

// Aborts the run with a message: the benchmarks measure nothing useful once
// a call they rely on failed.
[[noreturn]] void Fail(const std::string &what, int status);
[[noreturn]] void Stop(const std::string &why);

}  // namespace korvo::bench

#endif  // KORVO_BENCH_COMPANY_DATA_H
