// Failures that end a command. The command line turns them into a message
// on standard error and an exit code.
#ifndef KORVO_TOOL_ERRORS_H
#define KORVO_TOOL_ERRORS_H

#include <stdexcept>
#include <string>

namespace korvo::tool {

// The command could not do its work: "korvo: <message>", exit 1. That
// includes a command line that asks for what the file lacks (a key number,
// a field, an owner): only the option parser's refusals are wrong usage,
// exit 2, since those need no file to see.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value that does not fit a field or a description member. The message
// says what is wrong with the value; the caller adds where it stands.
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace korvo::tool

#endif  // KORVO_TOOL_ERRORS_H
