#include "window_probe.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace korvo::bench {

int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

namespace {

// The high-water mark of this process's resident memory, as the kernel
// keeps it (VmHWM).
void PrintPeakMemory() {
  std::FILE *status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  std::fclose(status);
  std::printf("peak_kib %ld\n", kib);
}

}  // namespace

ShownProbe::ShownProbe(std::function<void()> then) : then_(std::move(then)) {
  qApp->installEventFilter(this);
  // A program that never paints (a modal error box waiting for a click)
  // must not hang the benchmark.
  QTimer::singleShot(30000, [] { std::_Exit(3); });
}

bool ShownProbe::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Paint && !seen_) {
    seen_ = true;
    // Every widget of the frame is painted in the same pass: after it, the
    // window stands complete.
    QTimer::singleShot(0, [this] {
      const char *t0 = std::getenv("KORVO_BENCH_T0");
      const long long since = t0 != nullptr ? MonotonicNs() - std::atoll(t0) : -1;
      std::printf("shown %lld\n", since);
      then_();
      PrintPeakMemory();
      std::fflush(stdout);
      QApplication::quit();
    });
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace korvo::bench
