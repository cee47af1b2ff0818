/*
 * Paints up to two nested one-pixel bevels around a widget whose background Qt fills first.
 */
#include <korvo/toolkit/bevel_panel.h>

#include <QPainter>
#include <qdrawutil.h>

namespace korvo::toolkit {

BevelPanel::BevelPanel(QWidget *parent, Bevel outer, Bevel inner)
    : QWidget(parent), outer_(outer), inner_(inner) {
  setAutoFillBackground(true);
}

void BevelPanel::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  QRect area = rect();
  for (Bevel bevel : {outer_, inner_}) {
    // A skipped bevel does not shrink the area, so an inner one alone sits at the edge.
    if (bevel == Bevel::None) continue;
    qDrawShadePanel(&painter, area, palette(), bevel == Bevel::Lowered, 1);
    area.adjust(1, 1, -1, -1);
  }
}

}  // namespace korvo::toolkit
