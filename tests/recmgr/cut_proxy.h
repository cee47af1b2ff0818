// A TCP proxy between the record manager and a PostgreSQL server that cuts
// a connection at a COMMIT, as a network that fails would: before the
// COMMIT reaches the server, or after the server did it and before its
// answer reaches the client. Chosen by what passes, never by time. Every
// other connection (the record manager's next one) passes untouched.
#ifndef KORVO_TESTS_RECMGR_CUT_PROXY_H
#define KORVO_TESTS_RECMGR_CUT_PROXY_H

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace korvo::test {

class CutProxy {
 public:
  enum class Cut { None, BeforeCommit, AfterCommit };

  // Listens on 127.0.0.1 (a port the kernel picks) for `host`:`port`.
  CutProxy(const std::string &host, int port);
  ~CutProxy();
  CutProxy(const CutProxy &) = delete;
  CutProxy &operator=(const CutProxy &) = delete;

  int port() const { return port_; }
  // The next COMMIT of any connection is cut so; each Arm cuts once.
  void Arm(Cut how);
  // Whether the armed cut happened.
  bool cut() const { return done_; }

 private:
  void Accept();
  void Pass(int client);

  std::string host_;
  int serverPort_ = 0;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<Cut> armed_{Cut::None};
  std::atomic<bool> done_{false}, stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> passes_;
};

// `uri` (postgresql://[user@]host:port/db...) as head + host:port + tail;
// false when it names no host and port.
bool SplitAddress(const std::string &uri, std::string *head, std::string *host, int *port, std::string *tail);

}  // namespace korvo::test

#endif  // KORVO_TESTS_RECMGR_CUT_PROXY_H
