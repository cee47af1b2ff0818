// The command line of the korvo utility.
#ifndef KORVO_TOOL_CLI_H
#define KORVO_TOOL_CLI_H

#include "console.h"

namespace korvo::tool {

// Parses the arguments, runs the command and returns the exit code: 0
// done, 1 failed, 2 wrong usage. Messages go to console.err, prefixed
// "korvo:". Never throws.
int RunKorvo(int argc, const char *const *argv, const Console &console);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_CLI_H
