// What the trace tests look for in a call trace: a secret, as text or as
// bytes of a key value or a record (key=, data=).
#ifndef KORVO_TESTS_TRACE_TRACE_CHECK_H
#define KORVO_TESTS_TRACE_TRACE_CHECK_H

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

namespace korvo::test {

// Lower-case hex, as the trace writes bytes.
inline std::string Hex(const std::string &bytes) {
  std::string hex;
  char two[3];
  for (const unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

// Fails unless `secret` is nowhere in `trace`: not as text, and no three
// of its bytes in a row in a key value or a record.
inline void ExpectNotInTrace(const std::string &secret, const std::string &trace) {
  EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " in\n" << trace;
  const std::regex bytes(R"( (key|data)=([0-9a-f]+))");
  for (auto m = std::sregex_iterator(trace.begin(), trace.end(), bytes); m != std::sregex_iterator(); ++m) {
    const std::string hex = (*m)[2];
    for (std::size_t i = 0; i + 3 <= secret.size(); ++i) {
      const std::string three = Hex(secret.substr(i, 3));
      for (std::size_t at = hex.find(three); at != std::string::npos; at = hex.find(three, at + 1))
        EXPECT_NE(at % 2, 0u) << secret << " in " << m->str();  // odd: across two bytes, no byte of it
    }
  }
}

}  // namespace korvo::test

#endif  // KORVO_TESTS_TRACE_TRACE_CHECK_H
