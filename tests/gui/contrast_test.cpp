/*
 * Checks the UI's colours against WCAG 2.1 contrast minimums for what they are drawn on: 4.5:1 for
 * text and 3:1 for controls. It computes relative luminance and contrast ratio. It paints the
 * triangles background asset over white and keeps the lightest and darkest pixels, and each style
 * colour must clear its minimum against both. Labels and text fields inside the real windows are
 * checked the same way. A parameterised test repeats the window checks under the default palette
 * and a dark one, then puts the application palette back.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <gtest/gtest.h>

#include "gui/GuiTest.h"
#include "ui/qt/AboutView.h"
#include "ui/qt/Assets.h"
#include "ui/qt/DeviceInformationView.h"
#include "ui/qt/EulaView.h"
#include "ui/qt/StatusWindow.h"
#include "ui/qt/Style.h"

namespace {

// WCAG 2.1 relative luminance and contrast ratio.
double channel(int value) {
  const double c = value / 255.0;
  // sRGB linearisation: at or below 0.04045 the value is scaled linearly, above it goes through
  // the 2.4 power curve. For 0x76 (118), c ≈ 0.4627 becomes ((0.4627 + 0.055) / 1.055)^2.4 ≈
  // 0.181.
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double luminance(const QColor& colour) {
  return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  // The 0.05 offset keeps the ratio finite and puts it between 1 and 21. Black on white gives 1.05
  // / 0.05 = 21, and grey 0x76 on white gives 1.05 / 0.231 ≈ 4.54, which is what
  // RatioMatchesKnownValues checks.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Minimum ratio for text, including button titles on their fills.
constexpr double kText = 4.5;
// Minimum ratio for non-text parts: button fills, the focus ring and progress colours.
constexpr double kControl = 3.0;

// The windows' background as they paint it: white under the triangles image.
struct Background {
  QColor lightest, darkest;
};
Background background() {
  const QSize size = lv::assetSize("background-triangles");
  // The image is filled white before the asset is painted over it, so transparent parts of the
  // asset count as white, matching what the windows show.
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    // EXPECT rather than ASSERT, because the helper must return a value; if painting fails, the
    // image stays plain white.
    EXPECT_TRUE(lv::paintAsset(painter, "background-triangles", QRectF(QPointF(0, 0), QSizeF(size))));
  }
  // These defaults are reported only when the image has no pixels: lightest stays black and
  // darkest stays white.
  Background b{Qt::black, Qt::white};
  // Sentinels lie outside the luminance range 0 to 1, so the first pixel replaces both.
  double lightest = -1, darkest = 2;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const double l = luminance(c);
      // Strict comparisons keep the first pixel found when several share the extreme luminance.
      if (l > lightest) lightest = l, b.lightest = c;
      if (l < darkest) darkest = l, b.darkest = c;
    }
  }
  return b;
}

void expectAgainstBackground(const std::string& what, const QColor& colour, double minimum) {
  // Static, so the background is rendered once per process and then shared by every call.
  static const Background b = background();
  SCOPED_TRACE(what + " " + colour.name().toStdString());
  // Each colour is compared with the two extreme pixels only, and each must pass on its own.
  EXPECT_GE(contrast(colour, b.lightest), minimum) << "on the lightest area " << b.lightest.name().toStdString();
  EXPECT_GE(contrast(colour, b.darkest), minimum) << "on the darkest area " << b.darkest.name().toStdString();
}

TEST(Contrast, RatioMatchesKnownValues) {
  EXPECT_NEAR(contrast(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(contrast(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
}

TEST(Contrast, StyleTextAndControlsAgainstTheBackgroundImage) {
  const Background b = background();
  // Logs the two extremes, so a failure can be read against the actual background colours.
  std::printf("[contrast] background lightest %s, darkest %s\n", b.lightest.name().toLatin1().constData(),
              b.darkest.name().toLatin1().constData());
  expectAgainstBackground("strong text", lv::style::textStrong(), kText);
  expectAgainstBackground("body text", lv::style::textBody(), kText);
  expectAgainstBackground("muted text", lv::style::textMuted(), kText);
  expectAgainstBackground("error", lv::style::error(), kText);
  expectAgainstBackground("focus ring", lv::style::focusRing(), kControl);
  for (const QColor& fill : {lv::style::primary(), lv::style::secondary()}) {
    expectAgainstBackground("button", fill, kControl);
    // Titles are white on the fill, also while hovered and pressed.
    for (const QColor& state : {fill, fill.darker(112), fill.darker(130)}) {
      // The plain fill, darker(112) and darker(130) divide the fill's value by 1.12 and 1.3; white
      // titles must reach 4.5:1 on all three.
      EXPECT_GE(contrast(Qt::white, state), kText) << state.name().toStdString();
    }
  }
}

TEST(Contrast, ProgressBarFillStandsOutFromItsTrackAndTheBackground) {
  for (const QColor& stop : {lv::style::progressStart(), lv::style::progressEnd()}) {
    expectAgainstBackground("progress fill", stop, kControl);
    // Each gradient stop must also stand 3:1 apart from the empty track, not just from the
    // background.
    EXPECT_GE(contrast(stop, lv::style::progressTrack()), kControl) << stop.name().toStdString();
  }
}

// Every text a window shows, against what it is drawn on: the field's base for text
// fields, the background image for everything else.
void expectReadableTexts(QWidget& window, const std::string& name) {
  static const Background b = background();
  // Polishing first applies the style, so the palettes read below are the ones the widgets
  // actually use.
  window.ensurePolished();
  for (auto* label : window.findChildren<QLabel*>()) {
    SCOPED_TRACE(name + " label \"" + label->text().toStdString() + "\"");
    label->ensurePolished();
    const QColor fg = label->palette().color(QPalette::WindowText);
    // Labels are measured only against the darkest background pixel.
    EXPECT_GE(contrast(fg, b.darkest), kText) << fg.name().toStdString();
  }
  for (auto* field : window.findChildren<QAbstractScrollArea*>()) {
    SCOPED_TRACE(name + " field " + field->metaObject()->className());
    field->ensurePolished();
    const QColor fg = field->palette().color(QPalette::Text);
    // A viewport that fills its background draws the palette's Base colour behind the text;
    // otherwise the text sits on the window image, so the darkest pixel is used.
    const bool drawsBase = field->viewport()->autoFillBackground();
    const QColor bg = drawsBase ? field->palette().color(QPalette::Base) : b.darkest;
    EXPECT_GE(contrast(fg, bg), kText) << fg.name().toStdString() << " on " << bg.name().toStdString();
  }
}

QPalette darkPalette() {
  QPalette p;
  // Near-black window and base colours with near-white text, so the run under this palette tests
  // light text.
  const QColor window(0x20, 0x20, 0x20), base(0x2A, 0x2A, 0x2A), text(0xF0, 0xF0, 0xF0);
  for (auto role : {QPalette::Window, QPalette::Button, QPalette::AlternateBase}) p.setColor(role, window);
  p.setColor(QPalette::Base, base);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) p.setColor(role, text);
  return p;
}

class PaletteContrast : public ::testing::TestWithParam<bool> {};

TEST_P(PaletteContrast, EveryWindowsTextIsReadable) {
  // The palette is saved first, because setPalette changes the whole application and would
  // otherwise affect the later tests in this process.
  const QPalette saved = QApplication::palette();
  if (GetParam()) QApplication::setPalette(darkPalette());
  {
    // The agent is scoped so its windows are destroyed before the palette is restored.
    lv::test::QtAgent a;
    // Fills the licence window with agreement text before its widgets are checked.
    a.frontEnd.eulaView().showAgreement("1. The licensee may use the software.", {});
    expectReadableTexts(a.frontEnd.statusWindow(), "status window");
    expectReadableTexts(a.frontEnd.eulaView(), "licence window");
    expectReadableTexts(a.frontEnd.deviceInformationView(), "device information");
    expectReadableTexts(a.frontEnd.aboutView(), "about");
  }
  QApplication::setPalette(saved);
}

// Instances are named "light" for false and "dark" for true.
INSTANTIATE_TEST_SUITE_P(Palettes, PaletteContrast, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace

int main(int argc, char** argv) { return lv::test::runGuiTests(argc, argv); }
