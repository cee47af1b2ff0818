// Record-manager statuses in messages: "status 12 (File Not Found)". The
// text is the record manager's own, so a status it adds is never unknown
// here.
#ifndef KORVO_TOOL_STATUS_TEXT_H
#define KORVO_TOOL_STATUS_TEXT_H

#include <korvo/btrcall.h>
#include <korvo/recmgr_tools.h>

#include <string>

namespace korvo::tool {

inline std::string StatusText(int status) {
  return "status " + std::to_string(status) + " (" + korvo_status_text(status) + ")";
}

// StatusText of a failed open or create, with what the record manager knows
// beyond the status: what keeps a server name from being a connection, or
// the server's own message.
inline std::string ReachText(int status) {
  const std::string why = recmgr::LastFailureText();
  return StatusText(status) + (why.empty() ? std::string() : ": " + why);
}

}  // namespace korvo::tool

#endif  // KORVO_TOOL_STATUS_TEXT_H
