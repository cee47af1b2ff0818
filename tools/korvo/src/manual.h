// korvo(1)'s part for each command, made from the page when the utility is
// built (docs/man/korvo.1.scd, by docs/man/manual_parts.py), so that the
// help and the manual are one text.
#ifndef KORVO_TOOL_MANUAL_H
#define KORVO_TOOL_MANUAL_H

#include <string>
#include <vector>

namespace korvo::tool {

struct ManualPart {
  std::string command;  // "export", "index add"
  std::string text;     // the part as plain text, without its option terms
  std::vector<std::string> options;      // the options it describes: "--key"
  std::vector<std::string> positionals;  // the arguments of its heading: "FILE"
};

// In the page's order.
const std::vector<ManualPart> &ManualParts();

// The page's EXAMPLES, indented.
const char *ManualExamples();

}  // namespace korvo::tool

#endif  // KORVO_TOOL_MANUAL_H
