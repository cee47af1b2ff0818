#include "backend/failure_text.h"

namespace korvo::recmgr {
namespace {

thread_local std::string text;

}  // namespace

void ForgetFailureText() { text.clear(); }

void NoteFailureText(std::string why) {
  // libpq ends its messages with a line break; a message here is one line.
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  for (char &c : why)
    if (c == '\n') c = ' ';
  text = std::move(why);
}

const std::string &FailureText() { return text; }

}  // namespace korvo::recmgr
