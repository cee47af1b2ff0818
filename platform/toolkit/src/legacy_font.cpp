#include <korvo/toolkit/legacy_font.h>

#include <QFontDatabase>

#include <cstdlib>

namespace korvo::toolkit {
namespace {

// The layouts were measured with narrow sans-serif faces; these keep their
// texts inside the sizes given where the named family is missing.
constexpr const char *NarrowSans[] = {"Microsoft Sans Serif", "Arial", "Liberation Sans",
                                      "Nimbus Sans", "Helvetica"};

QFont Family(const QString &family) {
  if (QFontDatabase::hasFamily(family)) return QFont(family);
  for (const char *name : NarrowSans) {
    const QString candidate = QString::fromLatin1(name);
    if (QFontDatabase::hasFamily(candidate)) return QFont(candidate);
  }
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

}  // namespace

QFont LegacyFont(const QString &family, int height, bool bold) {
  QFont font = Family(family);
  font.setPixelSize(std::abs(height));
  font.setBold(bold);
  return font;
}

}  // namespace korvo::toolkit
