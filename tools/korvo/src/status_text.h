// Record-manager statuses in messages: "status 12 (File Not Found)". The
// text is the record manager's own, so a status it adds is never unknown
// here.
#ifndef KORVO_TOOL_STATUS_TEXT_H
#define KORVO_TOOL_STATUS_TEXT_H

#include <korvo/btrcall.h>

#include <string>

namespace korvo::tool {

inline std::string StatusText(int status) {
  return "status " + std::to_string(status) + " (" + korvo_status_text(status) + ")";
}

}  // namespace korvo::tool

#endif  // KORVO_TOOL_STATUS_TEXT_H
