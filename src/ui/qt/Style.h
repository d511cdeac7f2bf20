#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QString>

class QProgressBar;
class QPushButton;
class QWidget;

namespace lv {

namespace style {

QColor brandStart();  // the logo's gradient
QColor brandEnd();
QColor brandWash();   // a very light tint of the brand, for backgrounds
QColor primary();     // buttons that carry the main answer
QColor secondary();   // the other buttons
QColor busy();
QColor error();
QColor textStrong();
QColor textBody();
QColor textMuted();
QColor border();
QColor focusRing();
// The progress bar: a fill from the brand's indigo to a deep cyan, both clear of the track and the background.
QColor progressStart();
QColor progressEnd();
QColor progressTrack();  // the ring around the control that has the keyboard
QColor mix(const QColor& a, const QColor& b, qreal t);

}  // namespace style

// The bundle's fonts. A font whose file is missing or unreadable stays empty, and the
// controls it was meant for keep their own default font.
struct Fonts {
  std::optional<QFont> heading;    // "Tessarine-Nova-Heading", 15 pt
  std::optional<QFont> paragraph;  // "Tessarine-Nova-Paragraph", 13 pt
  std::optional<QFont> button;     // a second 13 pt paragraph font
};

// Loads "<resourcesDir>/<name>.ttf" into the application's font database.
std::optional<QFont> loadBundleFont(const std::filesystem::path& resourcesDir, std::string_view name,
                                    qreal pointSize);
Fonts loadFonts(const std::filesystem::path& resourcesDir);
void applyFont(QWidget& widget, const std::optional<QFont>& font);

enum class ButtonRole { Primary, Secondary };
// Filled buttons whose title is centred and white, in the button font when there is one.
void styleButton(QPushButton& button, ButtonRole role, const std::optional<QFont>& font);
// A thin bar from 0 to `steps`, filled with the brand's gradient, keeping its place when hidden.
void styleProgressBar(QProgressBar& bar, int steps);
// A title shown as written: an "&" is not a shortcut marker.
void setButtonTitle(QPushButton& button, const QString& title);

}  // namespace lv
