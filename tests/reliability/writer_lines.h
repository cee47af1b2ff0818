// What a writer that a test kills tells the test: one line per write(2),
// so that a kill never leaves half a line; "E what status" when it meets a
// status it should not, then it ends.
#ifndef KORVO_TESTS_RELIABILITY_WRITER_LINES_H
#define KORVO_TESTS_RELIABILITY_WRITER_LINES_H

#include <unistd.h>

#include <cstdint>
#include <string>

namespace korvo::test {

inline void Say(const std::string &line) {
  const std::string out = line + "\n";
  if (write(1, out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(4);
}

[[noreturn]] inline void Fail(const std::string &what, int16_t st) {
  Say("E " + what + " " + std::to_string(st));
  _exit(3);
}

}  // namespace korvo::test

#endif  // KORVO_TESTS_RELIABILITY_WRITER_LINES_H
