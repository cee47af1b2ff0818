// korvo-example: keeps the company records of Company.btr, which it looks for
// in its own directory.
#include "Korvo_Ex.h"

#include <korvo/toolkit/message_boxes.h>
#include <korvo/wrapper.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Qt aborts when it finds no display; say so plainly instead.
bool HasDisplay() {
  for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char *value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (!HasDisplay()) {
    std::fputs("korvo-example: no display to show the window on (DISPLAY is not set); "
               "run it on a desktop or under xvfb-run\n",
               stderr);
    return EXIT_FAILURE;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QCoreApplication::translate("main", "Korvo Example"));
  // The record manager's failures reach the user in the platform's error dialog.
  SetBtrErrorPresenter(&korvo::toolkit::ShowAnsiErrorMessage);

  TKorvo_Ex window;
  window.showMaximized();
  return app.exec();
}
