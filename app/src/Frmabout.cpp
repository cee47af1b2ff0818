/*
 * Builds a small dialog of fixed size at designed pixel positions: a bevelled panel carrying four
 * labels, with an OK button below it. The constructor does all the building, using one helper for
 * the labels, and then places the window on the screen. A click on OK runs accept, which ends the
 * exec() call in About1Click. The key handler steps in ahead of QDialog only for Esc.
 */
#include "Frmabout.h"

#include <korvo/toolkit/bevel_panel.h>
#include <korvo/toolkit/bit_button.h>
#include <korvo/toolkit/legacy_font.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>

#include <algorithm>

TAboutBox *AboutBox = nullptr;

using korvo::toolkit::BevelPanel;
using korvo::toolkit::LegacyFont;

namespace {

enum class Wrap { No, Centred };

// The parent owns the label. Without wrapping, the given width is a minimum: at 86 wide, text
// needing 95 gives a label of 95, while the height stays as given.
QLabel *MakeLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry,
                  int fontHeight, Wrap wrap = Wrap::No) {
  auto *label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(geometry);
  label->setFont(LegacyFont(QStringLiteral("MS Sans Serif"), fontHeight, true));
  QPalette colours = label->palette();
  colours.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(colours);
  // A wrapped label keeps its rectangle exactly, so longer text must still fit its height once
  // broken into lines.
  if (wrap == Wrap::Centred) {
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
  } else {
    // The sizes fit the designed font; a wider stand-in grows the label to
    // the right rather than cutting its text.
    label->resize(std::max(geometry.width(), label->sizeHint().width()), geometry.height());
  }
  return label;
}

}  // namespace

TAboutBox::TAboutBox(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(tr("About"));
  setFixedSize(298, 213);
  setFont(LegacyFont(QStringLiteral("System"), -13));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);

  Panel1 = new BevelPanel(this, BevelPanel::Bevel::Lowered, BevelPanel::Bevel::Raised);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(8, 8, 281, 169);

  ProductName = MakeLabel(Panel1, "ProductName", tr("KORVO"), {96, 16, 86, 20}, -16);
  Version = MakeLabel(Panel1, "Version", tr("Version 4.3"), {104, 48, 65, 13}, -11);
  Copyright = MakeLabel(Panel1, "Copyright", tr("Copyright \u00A9 Korvo developers"),
                        {56, 72, 173, 13}, -11);
  Comments = MakeLabel(Panel1, "Comments",
                       tr("One record describes a record-manager file; one routine "
                          "performs every operation on it and leaves the status in "
                          "the record."),
                       {8, 96, 260, 52}, -11, Wrap::Centred);

  // A child of the dialog rather than of Panel1, so its position counts from the dialog's corner:
  // 181 + 27 = 208, within the height of 213.
  OKButton = new korvo::toolkit::BitButton(korvo::toolkit::BitButton::Kind::Ok, this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setGeometry(111, 181, 77, 27);
  OKButton->setFont(LegacyFont(QStringLiteral("MS Sans Serif"), -11, true));
  QPalette buttonColours = OKButton->palette();
  buttonColours.setColor(QPalette::ButtonText, Qt::black);
  OKButton->setPalette(buttonColours);
  OKButton->setGlyphMargin(2);
  OKButton->setDefault(true);
  OKButton->setFocus();
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  // Centred on the screen, not on the window that asked for it.
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    // On an available area of 1920 by 1040 at the origin the centre is (959, 519), which puts the
    // top left corner at (811, 413).
    QRect bounds(QPoint(), size());
    bounds.moveCenter(screen->availableGeometry().center());
    move(bounds.topLeft());
  }
}

void TAboutBox::keyPressEvent(QKeyEvent *event) {
  // QDialog would reject the dialog on Esc, so the key stops here. Other keys go on to it, which
  // lets Enter press the default button.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}
