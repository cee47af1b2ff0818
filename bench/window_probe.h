// What the two window programs of the benchmark share: how they tell the
// benchmark when their window was first painted. The benchmark starts them
// with KORVO_BENCH_T0 set to the CLOCK_MONOTONIC time (ns) just before it
// started the process; each prints "shown <ns since then>" on standard
// output, and more lines of its own, and last "peak_kib <its peak resident
// memory>", then quits.
#ifndef KORVO_BENCH_WINDOW_PROBE_H
#define KORVO_BENCH_WINDOW_PROBE_H

#include <QObject>

#include <cstdint>
#include <functional>

namespace korvo::bench {

// Nanoseconds on CLOCK_MONOTONIC, the clock the benchmark passes its start on.
int64_t MonotonicNs();

// Watches the application for the first paint of any widget; once that
// frame is done, prints the time since start, calls `then`, prints the
// peak memory and quits the application.
class ShownProbe : public QObject {
 public:
  explicit ShownProbe(std::function<void()> then);
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  std::function<void()> then_;
  bool seen_ = false;
};

}  // namespace korvo::bench

#endif  // KORVO_BENCH_WINDOW_PROBE_H
