// A panel with an outer and an inner bevel, each raised, lowered or absent,
// one pixel wide. Children are placed on it by absolute geometry.
#ifndef KORVO_TOOLKIT_BEVEL_PANEL_H
#define KORVO_TOOLKIT_BEVEL_PANEL_H

#include <QWidget>

namespace korvo::toolkit {

class BevelPanel : public QWidget {
  Q_OBJECT
 public:
  enum class Bevel { None, Raised, Lowered };

  explicit BevelPanel(QWidget *parent = nullptr, Bevel outer = Bevel::Raised,
                      Bevel inner = Bevel::None);

  Bevel outerBevel() const { return outer_; }
  Bevel innerBevel() const { return inner_; }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  Bevel outer_;
  Bevel inner_;
};

}  // namespace korvo::toolkit

#endif  // KORVO_TOOLKIT_BEVEL_PANEL_H
