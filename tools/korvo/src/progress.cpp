/*
 * A progress line is redrawn in place on standard error, with both timing checks inside Update so
 * that callers may report as often as they like.
 */
#include "progress.h"

#include <algorithm>

namespace korvo::tool {
namespace {

constexpr auto kQuietTime = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

}  // namespace

Progress::Progress(const Console &console, std::string label, uint64_t total)
    : err_(console.err_is_terminal ? &console.err : nullptr),
      label_(std::move(label)),
      total_(total),
      start_(Clock::now()) {}

void Progress::Update(uint64_t done) noexcept {
  if (err_ == nullptr) return;
  const auto now = Clock::now();
  if (now - start_ < kQuietTime || now - last_draw_ < kRedrawEvery) return;
  last_draw_ = now;
  drawn_ = true;
  std::string line = "\r" + label_ + " ";
  if (total_ == 0) {
    line += std::to_string(done);
  } else {
    const uint64_t shown = std::min(done, total_);
    // Integer division rounds down: 50 of 200 gives 50 * 30 / 200 = 7 marks and 25%.
    const auto filled = static_cast<int>(shown * kBarWidth / total_);
    line += "[" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "] " +
            std::to_string(shown * 100 / total_) + "%";
  }
  *err_ << line << std::flush;
}

// The blanks must cover the longest line: a full bar takes the label plus 38 characters, within
// the 40 allowed here. Clearing drawn_ makes a second call, such as the destructor's, do nothing.
void Progress::Done() noexcept {
  if (err_ == nullptr || !drawn_) return;
  drawn_ = false;
  *err_ << "\r" << std::string(label_.size() + kBarWidth + 10, ' ') << "\r" << std::flush;
}

}  // namespace korvo::tool
