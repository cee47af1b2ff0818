// Push buttons of the OK and Cancel kinds: the platform's caption and glyph,
// and a kind that DialogKeys (dialog_keys.h) and dialogs look for to find a
// window's default and cancel buttons.
#ifndef KORVO_TOOLKIT_BIT_BUTTON_H
#define KORVO_TOOLKIT_BIT_BUTTON_H

#include <QPushButton>

namespace korvo::toolkit {

class BitButton : public QPushButton {
  Q_OBJECT
 public:
  enum class Kind { Ok, Cancel };

  BitButton(Kind kind, QWidget *parent = nullptr);

  Kind kind() const { return kind_; }

  // Places the glyph `margin` pixels from the left edge and centres the
  // caption between the glyph and the right edge. A negative margin (the
  // default) centres glyph and caption together.
  void setGlyphMargin(int margin);
  int glyphMargin() const { return margin_; }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  Kind kind_;
  int margin_ = -1;
};

}  // namespace korvo::toolkit

#endif  // KORVO_TOOLKIT_BIT_BUTTON_H
