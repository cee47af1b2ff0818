/*
 * Builds a push button that takes its caption and icon from the platform and can pin the icon near
 * the left edge. The margin picks the paint path: a negative one leaves the drawing to
 * QPushButton. From zero up, the bevel, icon, caption and focus frame are drawn here, back to
 * front.
 */
#include <korvo/toolkit/bit_button.h>

#include <QDialogButtonBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace korvo::toolkit {
namespace {

// The platform theme's caption for a standard button; QDialogButtonBox is
// the public way to ask for it.
QString StandardCaption(QDialogButtonBox::StandardButton which) {
  QDialogButtonBox box;
  // The text is copied out before the box destroys its button.
  return box.addButton(which)->text();
}

}  // namespace

BitButton::BitButton(Kind kind, QWidget *parent) : QPushButton(parent), kind_(kind) {
  const bool ok = kind == Kind::Ok;
  setText(StandardCaption(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel));
  setIcon(style()->standardIcon(ok ? QStyle::SP_DialogOkButton : QStyle::SP_DialogCancelButton,
                                nullptr, this));
}

void BitButton::setGlyphMargin(int margin) {
  margin_ = margin;
  update();
}

void BitButton::paintEvent(QPaintEvent *event) {
  if (margin_ < 0) {
    QPushButton::paintEvent(event);
    return;
  }
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  painter.drawControl(QStyle::CE_PushButtonBevel, option);

  const QSize glyph = iconSize();
  const QRect glyphRect(margin_, (height() - glyph.height()) / 2, glyph.width(), glyph.height());
  const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
  icon().paint(&painter, glyphRect, Qt::AlignCenter, mode);

  QRect textRect = rect();
  // QRect::right() is the last column inside the icon: with margin 2 and a 16-pixel icon it is 17,
  // so the caption is centred in what starts at 18.
  textRect.setLeft(glyphRect.right() + 1);
  painter.drawItemText(textRect, Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(),
                       text(), QPalette::ButtonText);
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

}  // namespace korvo::toolkit
