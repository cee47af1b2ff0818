// What a storage knows of why opening, creating or reaching a file failed,
// beyond the status: what is wrong with a server name, the server's own
// message. Kept per thread from the start of one such call to the next.
#ifndef KORVO_RECMGR_BACKEND_FAILURE_TEXT_H
#define KORVO_RECMGR_BACKEND_FAILURE_TEXT_H

#include <string>

namespace korvo::recmgr {

void ForgetFailureText();
void NoteFailureText(std::string text);
const std::string &FailureText();

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_FAILURE_TEXT_H
