// What the lock and transaction tests' worker processes do, on two account
// files (transfer.h). Lines they say, one write each:
//   "L id status"   a locking read of `id`; "H" when it holds what it took
//   "W status"      the crossed worker's second, waiting, lock
//   "C id n"        at the end of a transferer: n transactions on `id` ended
//   "S r84 r85 r80" at the end: retries after each status
//   "V n"           at the end of a reader: n snapshots, each whole
//   "P"             the stopped End's writer stops itself; "A status" its End
//   "E what status" a status no worker should meet; it stops
#ifndef KORVO_TESTS_RELIABILITY_LOCK_WORKER_H
#define KORVO_TESTS_RELIABILITY_LOCK_WORKER_H

#include <cstdint>
#include <string>
#include <vector>

#include "worker.h"

namespace korvo::test {

// Reads each id with `op` (a locking Get Equal), then holds on until killed.
int RunHolder(const std::string &path, uint16_t op, const std::vector<uint32_t> &ids, const Say &say);
// Begins an exclusive transaction, reads `id` (the file is held), holds on.
int RunExclusiveHolder(const std::string &path, uint32_t id, const Say &say);
// Locks `first` (single, waiting), waits until the file `go` exists, then
// asks for `second` the same way, and ends.
int RunCrossed(const std::string &path, uint32_t first, uint32_t second, const std::string &go, const Say &say);

// `rounds` transactions, concurrent or exclusive at random, each adding 1
// to an account drawn from 1..accounts in both files and to record 0 of
// both, read with waiting single locks; 84, 85 and 80 abort and retry.
int RunTransferer(const std::string &a, const std::string &b, uint32_t seed, int rounds, uint32_t accounts,
                  const Say &say);
// Runs one transaction and undoes it, says "R", waits until the file `go`
// exists, then runs `transactions` concurrent transactions of `per`
// inserts each, ids from `first` on; one that gets 85 is aborted and run
// again. Appends to the file `turns` "A first" as a transaction begins and
// "G first" once it has the file's write lock. At the end "T ms", the
// longest a transaction took (Begin to End, its retries included), and
// "S r84 r85 r80".
int RunInserter(const std::string &path, uint32_t first, int transactions, int per, const std::string &go,
                const std::string &turns, const Say &say);
// Until the file `stop` exists: reads both files whole inside an exclusive
// transaction; record 0 and the sum of the accounts must agree in both.
int RunTotalsReader(const std::string &a, const std::string &b, const std::string &stop, const Say &say);

// One transfer of 10 from account 1 of `b` to account 1 of `a`, b changed
// first, so that its part commits first; End stops the process (SIGSTOP,
// after saying "P") just before a's part syncs, that is with b's part
// committed and a's not. Once continued it says "A status" and ends.
int RunStoppedEnd(const std::string &a, const std::string &b, const Say &say);

}  // namespace korvo::test

#endif  // KORVO_TESTS_RELIABILITY_LOCK_WORKER_H
