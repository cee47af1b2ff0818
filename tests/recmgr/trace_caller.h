// What the trace tests and trace_caller share: the secrets its calls carry.
#ifndef KORVO_TESTS_RECMGR_TRACE_CALLER_H
#define KORVO_TESTS_RECMGR_TRACE_CALLER_H

#include <string>

namespace korvo::test {

// Letters and digits no record, key or trace field of the tests holds.
inline const std::string kOwner = "Qj8Zx2Wk";
inline const std::string kWrongOwner = "Vb5Ny9Tm";
inline const std::string kPassword = "Pf3Hu7Rc";

}  // namespace korvo::test

#endif  // KORVO_TESTS_RECMGR_TRACE_CALLER_H
