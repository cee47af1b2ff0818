// A progress bar on standard error for long work. It appears only when
// standard error is a terminal and the work has lasted about a second, and
// it clears its line when the work is done.
#ifndef KORVO_TOOL_PROGRESS_H
#define KORVO_TOOL_PROGRESS_H

#include "console.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace korvo::tool {

class Progress {
 public:
  // `total` 0: the amount is not known beforehand; the count is shown.
  Progress(const Console &console, std::string label, uint64_t total);
  ~Progress() { Done(); }
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  void Update(uint64_t done) noexcept;
  void Done() noexcept;

  // For callbacks that take a function and a context pointer.
  static void Callback(std::size_t done, void *self) noexcept {
    static_cast<Progress *>(self)->Update(done);
  }

 private:
  using Clock = std::chrono::steady_clock;

  std::ostream *err_;  // null when not a terminal
  std::string label_;
  uint64_t total_;
  Clock::time_point start_;
  Clock::time_point last_draw_{};
  bool drawn_ = false;
};

}  // namespace korvo::tool

#endif  // KORVO_TOOL_PROGRESS_H
