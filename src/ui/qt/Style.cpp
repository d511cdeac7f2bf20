/*
 * Holds the shared look of the Qt front end. The style namespace returns fixed colours, and the
 * free functions load the bundle's fonts and apply colours and fonts to buttons and progress bars
 * through style sheets. loadFonts returns empty optionals when the resources folder or a font file
 * is missing. applyFont then leaves the widget's font alone, so each caller keeps the fallback it
 * set.
 */
#include "ui/qt/Style.h"

#include <QFontDatabase>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>

#include "core/log/Log.h"

namespace lv {

namespace style {

QColor brandStart() { return {0x63, 0x66, 0xF1}; }
QColor brandEnd() { return {0x06, 0xB6, 0xD4}; }
QColor brandWash() { return {0xEE, 0xF2, 0xFF}; }
QColor primary() { return {0x4F, 0x46, 0xE5}; }
QColor secondary() { return {0x47, 0x54, 0x67}; }
QColor busy() { return {0xF5, 0x9E, 0x0B}; }
QColor error() { return {0xB4, 0x23, 0x18}; }  // darker than the usual red: readable on the background tint
QColor textStrong() { return {0x10, 0x18, 0x28}; }
QColor textBody() { return {0x34, 0x40, 0x54}; }
QColor textMuted() { return {0x47, 0x54, 0x67}; }  // 4.5:1 on the darkest tint of the background
QColor border() { return {0xD0, 0xD5, 0xDD}; }
QColor focusRing() { return {0x10, 0x18, 0x28}; }
QColor progressStart() { return primary(); }
QColor progressEnd() { return {0x0E, 0x74, 0x90}; }
QColor progressTrack() { return {0xE4, 0xE7, 0xEC}; }

// Blends each channel, alpha included, rounding half up. t = 0 gives a and t = 1 gives b; mixing 0
// and 255 at t = 0.5 gives 128. t is not clamped.
QColor mix(const QColor& a, const QColor& b, qreal t) {
  auto lerp = [t](int x, int y) { return static_cast<int>(x + (y - x) * t + 0.5); };
  return {lerp(a.red(), b.red()), lerp(a.green(), b.green()), lerp(a.blue(), b.blue()), lerp(a.alpha(), b.alpha())};
}

}  // namespace style

std::optional<QFont> loadBundleFont(const std::filesystem::path& resourcesDir, std::string_view name,
                                    qreal pointSize) {
  // An empty path means there is no bundle, so no file lookup is tried.
  if (resourcesDir.empty()) return std::nullopt;
  const auto file = resourcesDir / (std::string(name) + ".ttf");
  // The error_code overload keeps a missing or unreadable path from throwing; such a path simply
  // counts as absent.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  // addApplicationFont returns -1 when the file can't be loaded; that and a font with no families
  // both end in the warning below.
  const int id = QFontDatabase::addApplicationFont(QString::fromStdString(file.string()));
  const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
  if (families.isEmpty()) {
    LV_LOG_WARN("Font {} could not be loaded from {}", name, file.string());
    return std::nullopt;
  }
  // The first family the file registers is used.
  QFont font(families.first());
  font.setPointSizeF(pointSize);
  return font;
}

Fonts loadFonts(const std::filesystem::path& resourcesDir) {
  Fonts fonts;
  fonts.heading = loadBundleFont(resourcesDir, "Tessarine-Nova-Heading", 15);
  fonts.paragraph = loadBundleFont(resourcesDir, "Tessarine-Nova-Paragraph", 13);
  // Buttons share the paragraph font, size included.
  fonts.button = fonts.paragraph;
  return fonts;
}

void applyFont(QWidget& widget, const std::optional<QFont>& font) {
  if (font) widget.setFont(*font);
}

void styleButton(QPushButton& button, ButtonRole role, const std::optional<QFont>& font) {
  const QColor base = role == ButtonRole::Primary ? style::primary() : style::secondary();
  // darker() divides the brightness by the factor over 100, so hover is the base at 1/1.12 and
  // pressed at 1/1.3 of its value.
  const QColor hover = base.darker(112);
  const QColor pressed = base.darker(130);
  button.setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                                      " padding: 0 16px; min-height: 32px; text-align: center; }"
                                      "QPushButton:hover { background: %2; }"
                                      "QPushButton:pressed { background: %3; }"
                                      "QPushButton:focus { outline: none; border: 2px solid %4; }")
                           .arg(base.name(), hover.name(), pressed.name(), style::focusRing().name()));
  button.setCursor(Qt::PointingHandCursor);
  applyFont(button, font);
}

void styleProgressBar(QProgressBar& bar, int steps) {
  bar.setRange(0, steps);
  bar.setTextVisible(false);
  bar.setFixedHeight(6);
  // Placeholders are filled in arg order, so %3 is the track colour even though it appears first
  // in the sheet.
  bar.setStyleSheet(QStringLiteral("QProgressBar { background: %3; border: none; border-radius: 3px; }"
                                   "QProgressBar::chunk { border-radius: 3px; background: qlineargradient("
                                   "x1:0, y1:0, x2:1, y2:0, stop:0 %1, stop:1 %2); }")
                        .arg(style::progressStart().name(), style::progressEnd().name(),
                             style::progressTrack().name()));
  auto policy = bar.sizePolicy();
  // Keeping its size when hidden stops the layout from shifting when the model hides the bar.
  policy.setRetainSizeWhenHidden(true);
  bar.setSizePolicy(policy);
}

void setButtonTitle(QPushButton& button, const QString& title) {
  // Copies title before replacing, since replace works in place; a doubled ampersand shows as one
  // "&" instead of making a mnemonic.
  button.setText(QString(title).replace(QLatin1Char('&'), QLatin1String("&&")));
}

}  // namespace lv
