/*
 * Runs a program with its standard output on a pipe and turns the bytes into whole lines. The
 * waiting and reading methods go through Pump, which appends to the shared line list and closes
 * the descriptor at end of output. Reap collects the exit status once and forgets the pid, so
 * later calls send no signal.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

extern char **environ;

namespace korvo::test {

Child::Child(const std::string &program, const std::vector<std::string> &args) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of started programs; the dup2 copy on descriptor 1
  // survives the exec.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, read would never report the end of the output.
  close(fds[1]);
  fd_ = fds[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + program);
  }
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Reap();
  }
  if (fd_ >= 0) close(fd_);
}

bool Child::Pump(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // A timeout also gives true: it means only that the output has not ended.
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return true;
  char buf[4096];
  const ssize_t n = read(fd_, buf, sizeof buf);
  if (n <= 0) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  partial_.append(buf, static_cast<std::size_t>(n));
  // After "A\nB 1" the line "A" is stored and "B 1" waits for its newline; a line cut off by a
  // kill never reaches lines_.
  for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos; partial_.erase(0, nl + 1))
    lines_.push_back(partial_.substr(0, nl));
  return true;
}

bool Child::WaitForLine(const std::string &line, std::chrono::milliseconds timeout) {
  return WaitForCount(line, 1, timeout);
}

bool Child::WaitForCount(const std::string &line, std::size_t n, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Counting restarts at the first stored line, so lines read by earlier calls count too.
  std::size_t seen = 0, found = 0;
  for (;;) {
    for (; seen < lines_.size(); ++seen)
      if (lines_[seen] == line && ++found >= n) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !Pump(std::max(left, std::chrono::milliseconds(1)))) {
      for (; seen < lines_.size(); ++seen)
        if (lines_[seen] == line && ++found >= n) return true;
      return false;
    }
  }
}

void Child::ReadFor(std::chrono::milliseconds period) {
  const auto deadline = std::chrono::steady_clock::now() + period;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !Pump(left)) return;
  }
}

void Child::Continue() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

void Child::Kill() {
  if (pid_ > 0) kill(pid_, SIGKILL);
  Wait();
}

int Child::Wait() {
  // Draining before reaping keeps the child from blocking on a full pipe.
  while (Pump(std::chrono::milliseconds(1000))) {
  }
  return Reap();
}

int Child::Reap() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // Exit code 3 gives 3, SIGKILL gives -9.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace korvo::test
