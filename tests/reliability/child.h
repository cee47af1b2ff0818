// A child process whose standard output the test reads line by line, and
// may kill at any moment.
#ifndef KORVO_TESTS_RELIABILITY_CHILD_H
#define KORVO_TESTS_RELIABILITY_CHILD_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace korvo::test {

class Child {
 public:
  // Starts `program` with `args`; the child's standard error stays ours.
  Child(const std::string &program, const std::vector<std::string> &args);
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  // Reads lines until one equal to `line` arrives, the output ends or the
  // deadline passes; true when it arrived. Every line read is kept.
  bool WaitForLine(const std::string &line, std::chrono::milliseconds timeout);
  // Reads lines until `n` of them equal `line` (counting from the first the
  // child wrote), the output ends or the deadline passes; true when they
  // arrived.
  bool WaitForCount(const std::string &line, std::size_t n, std::chrono::milliseconds timeout);
  // Reads what comes within `period`.
  void ReadFor(std::chrono::milliseconds period);
  // SIGKILL, then everything the child wrote before it died.
  void Kill();
  // SIGCONT: a child that stopped itself goes on.
  void Continue();
  // Waits for the child to end by itself, reading all it writes; its exit
  // status (-signal when a signal ended it).
  int Wait();

  const std::vector<std::string> &lines() const { return lines_; }
  // The child's output ended: it died or closed it. Kill still reaps it.
  bool ended() const { return fd_ < 0; }

 private:
  // Reads what is there within `timeout`; false at the end of the output.
  bool Pump(std::chrono::milliseconds timeout);
  int Reap();

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

}  // namespace korvo::test

#endif  // KORVO_TESTS_RELIABILITY_CHILD_H
