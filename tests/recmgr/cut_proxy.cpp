/*
 * Relays bytes between clients and a PostgreSQL server and drops one connection at a chosen
 * COMMIT. The accept thread starts a pass thread for each client, which opens its own server
 * connection and copies both ways until a side closes, the cut happens or the proxy stops. The
 * test's thread and the pass threads meet through atomics: Arm sets the wish, the first pass to
 * see a COMMIT takes it, and done_ reports the cut.
 */
#include "cut_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace korvo::test {
namespace {

// A simple query that starts with COMMIT, as the protocol sends it: its
// type, four bytes of length, the text.
bool HasCommit(const char *p, std::size_t n) {
  static constexpr char kText[] = "COMMIT";
  // The text begins five bytes after the type byte, so a match with anything but 'Q' there is
  // passed over and the search goes on one byte further.
  for (const char *at = p; (at = std::search(at, p + n, kText, kText + 6)) != p + n; ++at)
    if (at - p >= 5 && at[-5] == 'Q') return true;
  return false;
}

bool WriteAll(int fd, const char *p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = write(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

int Connect(const std::string &host, int port) {
  addrinfo hints{}, *found = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

}  // namespace

CutProxy::CutProxy(const std::string &host, int port) : host_(host), serverPort_(port) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port asks the kernel for a free port, which getsockname reads back below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    throw std::runtime_error("proxy: no socket to listen on");
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

CutProxy::~CutProxy() {
  stop_ = true;
  // The acceptor goes first: it alone adds to passes_, and the loop below must not walk a vector
  // that can still grow.
  acceptor_.join();
  for (std::thread &t : passes_) t.join();
  close(listener_);
}

void CutProxy::Arm(Cut how) {
  // done_ is cleared before the cut is armed; the other way round, a pass that cut at once could
  // have its true overwritten.
  done_ = false;
  armed_ = how;
}

void CutProxy::Accept() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int client = accept(listener_, nullptr, nullptr);
    if (client >= 0) passes_.emplace_back([this, client] { Pass(client); });
  }
}

void CutProxy::Pass(int client) {
  const int server = Connect(host_, serverPort_);
  bool answerCuts = false;  // the COMMIT passed: its answer is the cut
  std::vector<char> buf(1 << 16);
  while (server >= 0 && !stop_) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (poll(fds, 2, 50) <= 0) continue;
    if (fds[0].revents != 0) {
      const ssize_t n = read(client, buf.data(), buf.size());
      if (n <= 0) break;
      if (armed_ != Cut::None && HasCommit(buf.data(), static_cast<std::size_t>(n))) {
        // One pass takes the cut; another that also saw it armed gets None here and forwards its
        // COMMIT as usual.
        const Cut how = armed_.exchange(Cut::None);
        if (how == Cut::BeforeCommit) {
          done_ = true;
          break;
        }
        answerCuts = how == Cut::AfterCommit;
      }
      if (!WriteAll(server, buf.data(), static_cast<std::size_t>(n))) break;
    }
    if (fds[1].revents != 0) {
      const ssize_t n = read(server, buf.data(), buf.size());
      if (n <= 0) break;
      if (answerCuts) {
        done_ = true;
        break;
      }
      if (!WriteAll(client, buf.data(), static_cast<std::size_t>(n))) break;
    }
  }
  if (server >= 0) close(server);
  close(client);
}

bool SplitAddress(const std::string &uri, std::string *head, std::string *host, int *port, std::string *tail) {
  const std::size_t scheme = uri.find("://");
  if (scheme == std::string::npos) return false;
  // An '@' counts only before the first slash after the scheme. With u@db:5432/x there, the host
  // is db, the port 5432 and the tail /x.
  const std::size_t start = uri.find('@', scheme) != std::string::npos &&
                                    uri.find('@', scheme) < uri.find('/', scheme + 3)
                                ? uri.find('@', scheme) + 1
                                : scheme + 3;
  const std::size_t end = uri.find('/', start);
  // Without a port this finds a colon before start, in the scheme or the user part, which the next
  // line refuses.
  const std::size_t colon = uri.rfind(':', end);
  if (end == std::string::npos || colon == std::string::npos || colon < start) return false;
  *head = uri.substr(0, start);
  *host = uri.substr(start, colon - start);
  *port = std::atoi(uri.substr(colon + 1, end - colon - 1).c_str());
  *tail = uri.substr(end);
  return !host->empty() && *port > 0;
}

}  // namespace korvo::test
