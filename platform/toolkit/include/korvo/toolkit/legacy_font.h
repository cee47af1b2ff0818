// Fonts named the way the window layouts name them: a family and a height
// in pixels (negative: the height of the characters, positive: of the whole
// cell; both are taken as the character height here).
#ifndef KORVO_TOOLKIT_LEGACY_FONT_H
#define KORVO_TOOLKIT_LEGACY_FONT_H

#include <QFont>
#include <QString>

namespace korvo::toolkit {

// The family when the machine has it, otherwise a common narrow sans-serif
// face, otherwise the platform's general font; at the given height.
QFont LegacyFont(const QString &family, int height, bool bold = false);

}  // namespace korvo::toolkit

#endif  // KORVO_TOOLKIT_LEGACY_FONT_H
