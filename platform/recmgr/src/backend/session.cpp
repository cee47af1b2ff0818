#include "backend/session.h"

#include <cstdlib>

namespace korvo::recmgr {
namespace {

uint64_t session = kProcessSession;  // used under the engine's lock only

}  // namespace

uint64_t CallSession() { return session; }

void SetCallSession(uint64_t s) { session = s; }

int BusyTimeoutMs() {
  const char *env = std::getenv("KORVO_RECMGR_BUSY_MS");
  const int ms = env != nullptr ? std::atoi(env) : 0;
  return ms > 0 ? ms : 5000;
}

}  // namespace korvo::recmgr
