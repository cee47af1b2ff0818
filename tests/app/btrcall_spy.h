// Counts the calls that reach the record manager. The test program defines
// BTRCALL itself, so the wrapper linked into it calls this one, which records
// the operation and passes the call on to the record manager's own.
#ifndef KORVO_TESTS_APP_BTRCALL_SPY_H
#define KORVO_TESTS_APP_BTRCALL_SPY_H

#include <cstdint>
#include <vector>

// Operation codes of the calls since the last ClearBtrcalls, in order.
const std::vector<uint16_t> &Btrcalls();
void ClearBtrcalls();

#endif  // KORVO_TESTS_APP_BTRCALL_SPY_H
