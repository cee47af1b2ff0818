// The streams a command works with, so that tests can run commands in
// process and read what they print.
#ifndef KORVO_TOOL_CONSOLE_H
#define KORVO_TOOL_CONSOLE_H

#include <istream>
#include <ostream>
#include <string>

namespace korvo::tool {

struct Console {
  std::istream &in;
  std::ostream &out;
  std::ostream &err;
  bool err_is_terminal = false;  // progress bars only then
  bool in_is_terminal = false;   // korvo sql's prompt only then

  void Warn(const std::string &message) const { err << "korvo: warning: " << message << '\n'; }
};

}  // namespace korvo::tool

#endif  // KORVO_TOOL_CONSOLE_H
