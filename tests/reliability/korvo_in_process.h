// The utility's commands run in process, where a fault injected in this
// process reaches them.
#ifndef KORVO_TESTS_RELIABILITY_KORVO_IN_PROCESS_H
#define KORVO_TESTS_RELIABILITY_KORVO_IN_PROCESS_H

#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "console.h"

namespace korvo::test {

struct Outcome {
  int rc;
  std::string err;
};

inline Outcome Korvo(std::vector<std::string> args) {
  args.insert(args.begin(), "korvo");
  std::vector<const char *> argv;
  for (const std::string &a : args) argv.push_back(a.c_str());
  std::istringstream in;
  std::ostringstream out, err;
  const korvo::tool::Console console{in, out, err};
  const int rc = korvo::tool::RunKorvo(static_cast<int>(argv.size()), argv.data(), console);
  return {rc, err.str()};
}

}  // namespace korvo::test

#endif  // KORVO_TESTS_RELIABILITY_KORVO_IN_PROCESS_H
