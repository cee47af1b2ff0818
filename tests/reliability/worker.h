// What a concurrent worker does, in a process of its own or on a thread:
// read-modify-write increments of its own counter in ledger records, and
// navigation that checks every record it meets.
#ifndef KORVO_TESTS_RELIABILITY_WORKER_H
#define KORVO_TESTS_RELIABILITY_WORKER_H

#include <cstdint>
#include <functional>
#include <string>

namespace korvo::test {

// Lines a worker says:
//   "N id"            it inserted the record `id` (counter 1)
//   "C id n"          at the end: n increments of `id` were acknowledged
//   "S c80 c85 c5"    at the end: conflicts (BSTATUS_CONFLICT), waits that gave
//                     up (BSTATUS_FILE_IN_USE), lost races to insert
//                     (BSTATUS_DUPLICATE_KEY)
//   "V reads"         at the end of a reader: records read, every one whole
//   "E what status"   a status no worker should meet; it stops
using Say = std::function<void(const std::string &)>;

// `rounds` increments of counter `worker` on ids drawn from [lo, hi]. A
// missing record is inserted; on BSTATUS_CONFLICT or BSTATUS_FILE_IN_USE the
// worker reads the record again and retries, on BSTATUS_DUPLICATE_KEY
// (another inserted it first) it updates instead.
// Returns 0, or 1 after an "E" line.
int RunWriter(const std::string &path, uint32_t worker, uint32_t seed, int rounds, uint32_t lo, uint32_t hi,
              const Say &say);

// Walks the file along every key and in physical order, in both directions,
// until the file `stop` exists; every record read must be whole.
int RunReader(const std::string &path, const std::string &stop, const Say &say);

}  // namespace korvo::test

#endif  // KORVO_TESTS_RELIABILITY_WORKER_H
