// The clients of the process: its own identity, which BTRCALL calls for,
// and each client identity BTRCALLID names. A client has a transaction and
// a session (backend/session.h) of its own; a block belongs to the client
// that opened it. So two clients of one process meet as two processes do:
// neither sees the other's uncommitted changes, and each one's locks and
// transactions keep the other out with the statuses and waits another
// process's would. Used under the engine's lock.
#ifndef KORVO_RECMGR_ENGINE_CLIENTS_H
#define KORVO_RECMGR_ENGINE_CLIENTS_H

#include <korvo/btrcall.h>

#include <array>
#include <cstdint>
#include <functional>

#include "engine/transaction.h"

namespace korvo::recmgr {

using ClientId = std::array<uint8_t, KORVO_CLIENT_ID_SIZE>;

struct Client {
  ClientId id{};  // all zero for the process's own
  uint64_t session = 0;
  Transaction txn;
};

// The client `id` names (KORVO_CLIENT_ID_SIZE bytes; null or all zero: the
// process's own), null when there is none yet.
Client *FindClient(const uint8_t *id);
// A new client for `id`, with a session never given before; null when the
// process holds KORVO_MAX_CLIENTS clients besides its own.
Client *NewClient(const uint8_t *id);
Client &ProcessClient();

// The call's client, and its session for the storages.
void Enter(Client &c);
Client &CurrentClient();

// Ends a client whose blocks are closed and whose transaction is over,
// with what the storages kept for its session; the process's own stays.
// The call's client is the process's own afterwards.
void EndClient(Client &c);
// Every client there is, the process's own first.
void ForEachClient(const std::function<void(Client &)> &f);

// In a child of fork, after LeaveInheritedTransactions: only the process's
// own client, the parent's left as they were.
void LeaveInheritedClients();

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_ENGINE_CLIENTS_H
