// The program's window started as korvo-example starts it, for the window
// benchmarks. With "browse", once shown it runs Test on the Company.btr
// beside this program and moves to the first record, printing
// "browse <ns>" for that, then pages through the file before it quits.
#include <korvo/toolkit/message_boxes.h>
#include <korvo/wrapper.h>

#include <QApplication>

#include <cstdio>
#include <cstring>

#include "Korvo_Ex.h"
#include "window_probe.h"

int main(int argc, char *argv[]) {
  const bool browse = argc > 1 && std::strcmp(argv[1], "browse") == 0;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QCoreApplication::translate("main", "Korvo Example"));
  SetBtrErrorPresenter(&korvo::toolkit::ShowAnsiErrorMessage);

  TKorvo_Ex window;
  korvo::bench::ShownProbe probe([&] {
    if (!browse) return;
    const int64_t t0 = korvo::bench::MonotonicNs();
    window.Test1Click();
    window.CmdFirstClick();
    QApplication::processEvents();
    std::printf("browse %lld\n", static_cast<long long>(korvo::bench::MonotonicNs() - t0));
    for (int i = 0; i < 50; ++i) window.CmdNextClick();
    window.CmdLastClick();
    for (int i = 0; i < 50; ++i) window.cmdPrevClick();
    QApplication::processEvents();
  });
  window.showMaximized();
  return app.exec();
}
