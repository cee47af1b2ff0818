// The baseline of the window benchmarks: a bare Qt program showing a main
// window with the widgets of the program's main window (a menu of three
// items, two panels, nine buttons, a group box, seven labels and seven line
// edits, placed and hidden alike) and nothing else.
#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>

#include "window_probe.h"

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.move(0, 97);
  window.resize(648, 488);
  for (const char *item : {"&Test", "&About", "&Exit"}) window.menuBar()->addAction(QString::fromLatin1(item));
  auto *client = new QWidget(&window);
  window.setCentralWidget(client);

  auto *commands = new QFrame(client);
  commands->setGeometry(161, 368, 376, 52);
  const char *captions[] = {"|>", ">", "<", "<|", "-", "+", "EDIT"};
  int x = 9;
  for (const char *caption : captions) {
    (new QPushButton(QString::fromLatin1(caption), commands))->setGeometry(x, 8, 40, 33);
    x += 40;
  }
  auto *form = new QFrame(client);
  form->setGeometry(64, 16, 505, 329);
  auto *group = new QGroupBox(QStringLiteral("COMPANY INFO"), form);
  group->setGeometry(8, 8, 481, 273);
  const char *labels[] = {"Code", "Company Name", "Address", "City", "State", "Zip Code", "Contact"};
  int y = 24;
  for (const char *label : labels) {
    (new QLabel(QString::fromLatin1(label), group))->move(13, y);
    (new QLineEdit(group))->setGeometry(120, y, 321, 24);
    y += 34;
  }
  auto *ok = new QPushButton(QStringLiteral("OK"), form);
  ok->setGeometry(288, 292, 89, 33);
  auto *cancel = new QPushButton(QStringLiteral("Cancel"), form);
  cancel->setGeometry(400, 292, 89, 33);
  // As in the program: only the menu shows until Test has run.
  commands->hide();
  form->hide();
  ok->hide();
  cancel->hide();

  korvo::bench::ShownProbe probe([] {});
  window.showMaximized();
  return app.exec();
}
