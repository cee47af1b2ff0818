// For the tests that run the peer process (peer.cpp) against the company
// fixture's file: its output, and the name field of a record.
#ifndef KORVO_TESTS_RECMGR_PEER_RUN_H
#define KORVO_TESTS_RECMGR_PEER_RUN_H

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "company_fixture.h"

namespace korvo::test {

inline std::string Name(const Bytes &rec) { return std::string(rec.begin() + 7, rec.begin() + 7 + rec[6]); }

inline Bytes WithName(Bytes rec, const std::string &name) {
  const Bytes n = LStr(name, 10);
  std::copy(n.begin(), n.end(), rec.begin() + 6);
  return rec;
}

// Runs the peer process (with `env`, "NAME=value ...", before it) and
// returns its output lines joined by '|'.
inline std::string Peer(const std::string &args, const std::string &env = "") {
  const std::string cmd = env + (env.empty() ? "" : " ") + KORVO_PEER + " " + args;
  std::unique_ptr<FILE, int (*)(FILE *)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char line[256];
  while (p && std::fgets(line, sizeof line, p.get())) {
    if (!out.empty()) out += '|';
    out += std::string(line, std::strcspn(line, "\n"));
  }
  return out;
}

}  // namespace korvo::test

#endif  // KORVO_TESTS_RECMGR_PEER_RUN_H
