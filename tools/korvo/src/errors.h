// Failures that end a command. The command line turns them into a message
// on standard error and an exit code.
#ifndef KORVO_TOOL_ERRORS_H
#define KORVO_TOOL_ERRORS_H

#include <stdexcept>
#include <string>

namespace korvo::tool {

// The command could not do its work: "korvo: <message>", exit 1.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The command was used wrongly in a way the option parser cannot see
// (a key number the file does not have is not one of these): exit 2.
class UsageError : public std::runtime_error {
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
