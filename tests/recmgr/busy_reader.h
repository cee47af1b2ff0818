// A thread of the test's own that keeps the process's calls busy: it calls
// a read on its own block of a file without a pause until destroyed.
#ifndef KORVO_TESTS_RECMGR_BUSY_READER_H
#define KORVO_TESTS_RECMGR_BUSY_READER_H

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "company_fixture.h"

namespace korvo::test {

class BusyReader {
 public:
  BusyReader(const std::string &path, std::function<int16_t(Btr &)> read)
      : thread_([this, path, read] {
          Btr b(kRecLen);
          if (b.Open(path) != 0) {
            failed_ = true;
            return;
          }
          while (!stop_) {
            if (read(b) != 0) failed_ = true;
            ++reads_;
          }
        }) {}
  ~BusyReader() {
    stop_ = true;
    thread_.join();
  }
  BusyReader(const BusyReader &) = delete;
  BusyReader &operator=(const BusyReader &) = delete;
  bool failed() const { return failed_; }
  // Returns once it has read `n` times more.
  void Await(long n) {
    const long until = reads_ + n;
    while (reads_ < until && !failed_) std::this_thread::yield();
  }

 private:
  std::atomic<bool> stop_{false}, failed_{false};
  std::atomic<long> reads_{0};
  std::thread thread_;
};

inline int16_t GetC1(Btr &b) { return b.Seek(BOP_GET_EQUAL, LStr("C1", 6)); }

}  // namespace korvo::test

#endif  // KORVO_TESTS_RECMGR_BUSY_READER_H
