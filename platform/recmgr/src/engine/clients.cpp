/*
 * Keeps one table of clients, keyed by identity bytes, and tracks which one the running call acts
 * for. A call looks its client up, makes it if absent, then enters it, which also hands its
 * session to the storages. Ending a client falls back to the process's own.
 */
#include "engine/clients.h"

#include <algorithm>
#include <map>
#include <memory>

#include "backend/session.h"

namespace korvo::recmgr {
namespace {

struct Table {
  Client process;
  std::map<ClientId, std::unique_ptr<Client>> others;
  uint64_t nextSession = kProcessSession + 1;
  // Points into the table itself, so a Table must not be copied or moved.
  Client *current = &process;
};

// Returns the pointer by reference so that a forked child can swap in a fresh table.
Table *&TheTable() {
  static Table *t = new Table;  // never destroyed, like the handle table
  return t;
}
Table &Clients() { return *TheTable(); }

bool Named(const uint8_t *id) { return id != nullptr && std::any_of(id, id + KORVO_CLIENT_ID_SIZE, [](uint8_t b) { return b != 0; }); }

ClientId IdOf(const uint8_t *id) {
  ClientId out{};
  std::copy(id, id + KORVO_CLIENT_ID_SIZE, out.begin());
  return out;
}

}  // namespace

Client *FindClient(const uint8_t *id) {
  Table &t = Clients();
  if (!Named(id)) return &t.process;
  const auto it = t.others.find(IdOf(id));
  return it != t.others.end() ? it->second.get() : nullptr;
}

// Call only after FindClient gave null: for an id already present, emplace would keep the old
// entry and `made` would dangle.
Client *NewClient(const uint8_t *id) {
  Table &t = Clients();
  if (!Named(id)) return &t.process;
  if (t.others.size() >= KORVO_MAX_CLIENTS) return nullptr;
  auto c = std::make_unique<Client>();
  c->id = IdOf(id);
  c->session = t.nextSession++;
  Client *made = c.get();
  t.others.emplace(made->id, std::move(c));
  return made;
}

Client &ProcessClient() { return Clients().process; }

void Enter(Client &c) {
  Clients().current = &c;
  SetCallSession(c.session);
}

Client &CurrentClient() { return *Clients().current; }

void EndClient(Client &c) {
  Table &t = Clients();
  // Before the erase, so `current` never points at a destroyed client.
  Enter(t.process);
  if (&c == &t.process) return;
  const uint64_t session = c.session;
  const ClientId id = c.id;  // not the key of the entry that goes
  t.others.erase(id);
  EndSession(session);
}

// `f` must not end the client it is given: the erase would invalidate the loop's iterator.
void ForEachClient(const std::function<void(Client &)> &f) {
  Table &t = Clients();
  f(t.process);
  for (auto &entry : t.others) f(*entry.second);
}

void LeaveInheritedClients() {
  // The parent's clients hold its storages: left as they are, never used.
  const uint64_t next = Clients().nextSession;
  TheTable() = new Table;
  // Numbering continues, so the child reuses no session number given before the fork.
  Clients().nextSession = next;
  SetCallSession(kProcessSession);
}

}  // namespace korvo::recmgr
