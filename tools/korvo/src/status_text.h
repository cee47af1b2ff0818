// Record-manager statuses in messages: "status 12 (File Not Found)".
#ifndef KORVO_TOOL_STATUS_TEXT_H
#define KORVO_TOOL_STATUS_TEXT_H

#include <string>

namespace korvo::tool {

std::string StatusText(int status);

}  // namespace korvo::tool

#endif  // KORVO_TOOL_STATUS_TEXT_H
