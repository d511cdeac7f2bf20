/*
 * Draws every app image with QPainter from code. A static table pairs each name with its design
 * size and a drawing function. paintAsset looks the name up and runs that function between save
 * and restore with antialiasing on. renderAsset paints into a transparent image sized by logical
 * size times pixel ratio, and assetIcon gathers such images at several sizes and ratios. Most
 * shapes are placed on a 100-unit Grid scaled into the largest centred square of the target, so
 * one drawing fits any size.
 */
#include "ui/qt/Assets.h"

#include "ui/qt/Accessibility.h"

#include <array>
#include <cmath>
#include <functional>
#include <map>

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

#include "ui/qt/Style.h"

namespace lv {

namespace {

using Painter = std::function<void(QPainter&, const QRectF&)>;

// Shapes are laid out on a 100 x 100 grid and scaled into the target square.
class Grid {
 public:
  // side_ is the shorter edge and origin_ the top-left of the centred square. For a 180 x 40 rect,
  // side_ is 40 and origin_ sits 70 px in from the left, so grid point (100, 100) lands at the
  // square's bottom-right.
  explicit Grid(const QRectF& r) : side_(std::min(r.width(), r.height())) {
    origin_ = QPointF(r.center().x() - side_ / 2, r.center().y() - side_ / 2);
  }
  QPointF p(qreal x, qreal y) const { return origin_ + QPointF(x * side_ / 100, y * side_ / 100); }
  QRectF r(qreal x, qreal y, qreal w, qreal h) const { return {p(x, y), QSizeF(u(w), u(h))}; }
  // Converts a length from grid units to pixels: on a 24-pixel square, u(50) is 12.
  qreal u(qreal v) const { return v * side_ / 100; }

 private:
  qreal side_;
  QPointF origin_;
};

QPainterPath sparkle(QPointF c, qreal radius) {
  // Four points joined by inward curves: a glint of light.
  const qreal k = radius * 0.18;
  QPainterPath path;
  path.moveTo(c.x(), c.y() - radius);
  path.quadTo(c.x() + k, c.y() - k, c.x() + radius, c.y());
  path.quadTo(c.x() + k, c.y() + k, c.x(), c.y() + radius);
  path.quadTo(c.x() - k, c.y() + k, c.x() - radius, c.y());
  path.quadTo(c.x() - k, c.y() - k, c.x(), c.y() - radius);
  path.closeSubpath();
  return path;
}

QLinearGradient brandGradient(const QRectF& r) {
  QLinearGradient g(r.topLeft(), r.bottomRight());
  g.setColorAt(0, style::brandStart());
  g.setColorAt(1, style::brandEnd());
  return g;
}

void drawMark(QPainter& p, const QRectF& rect) {
  const Grid g(rect);
  const QRectF square = g.r(4, 4, 92, 92);
  p.setPen(Qt::NoPen);
  p.setBrush(brandGradient(square));
  // The gradient spans the rounded square's own diagonal, not the whole rect, so both brand
  // colours sit at the square's corners.
  p.drawRoundedRect(square, g.u(22), g.u(22));
  p.setBrush(Qt::white);
  p.drawPath(sparkle(g.p(46, 54), g.u(30)));
  p.drawPath(sparkle(g.p(72, 27), g.u(11)));
}

void drawBusyMark(QPainter& p, const QRectF& rect) {
  // The plain mark is drawn first. A white disc and a smaller busy-coloured disc share one centre,
  // which leaves a 6-unit white ring between the badge and the mark.
  drawMark(p, rect);
  const Grid g(rect);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(g.p(78, 78), g.u(22), g.u(22));
  p.setBrush(style::busy());
  p.drawEllipse(g.p(78, 78), g.u(16), g.u(16));
}

void drawWordmark(QPainter& p, const QRectF& box, Qt::Alignment align) {
  QFont font = p.font();
  // The text is 62% of the box height in pixels, kept at least 1 so a very short box still gives a
  // valid pixel size.
  font.setPixelSize(std::max(1, static_cast<int>(box.height() * 0.62)));
  font.setWeight(QFont::DemiBold);
  p.setFont(font);
  p.setPen(style::textStrong());
  p.drawText(box, align | Qt::AlignVCenter, QStringLiteral("Lumivane"));
}

void drawLogoNew(QPainter& p, const QRectF& r) {
  // The mark is a square as tall as the rect, at its left edge, and the wordmark starts a quarter
  // of that height past it. For 180 x 40, the mark fills x 0..40 and the text box begins at x 50.
  drawMark(p, QRectF(r.left(), r.top(), r.height(), r.height()));
  drawWordmark(p, r.adjusted(r.height() * 1.25, 0, 0, 0), Qt::AlignLeft);
}

void drawLogoLarge(QPainter& p, const QRectF& r) {
  // The mark takes the top 62% of the height, centred. After a 6% gap the wordmark box takes 32%,
  // so the three add up to the full height. For 240 x 150 this gives a 93 px mark and a text box
  // from y 102, 48 px tall.
  const qreal side = r.height() * 0.62;
  drawMark(p, QRectF(r.center().x() - side / 2, r.top(), side, side));
  drawWordmark(p, QRectF(r.left(), r.top() + side + r.height() * 0.06, r.width(), r.height() * 0.32),
               Qt::AlignHCenter);
}

void drawCross(QPainter& p, const QRectF& rect) {
  const Grid g(rect);
  QPen pen(style::textMuted(), g.u(9), Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.drawLine(g.p(28, 28), g.p(72, 72));
  p.drawLine(g.p(72, 28), g.p(28, 72));
}

void drawError(QPainter& p, const QRectF& rect) {
  const Grid g(rect);
  p.setPen(Qt::NoPen);
  p.setBrush(style::error());
  p.drawEllipse(g.r(4, 4, 92, 92));
  p.setBrush(Qt::white);
  p.drawRoundedRect(g.r(44, 20, 12, 42), g.u(6), g.u(6));
  p.drawEllipse(g.r(43, 68, 14, 14));
}

QPen outline(const Grid& g) { return QPen(style::textBody(), g.u(6), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

void drawApple(QPainter& p, const QRectF& rect) {
  const Grid g(rect);
  QPainterPath body;
  body.moveTo(g.p(50, 32));
  body.cubicTo(g.p(62, 22), g.p(86, 24), g.p(86, 54));
  body.cubicTo(g.p(86, 76), g.p(71, 93), g.p(61, 93));
  body.cubicTo(g.p(55, 93), g.p(54, 90), g.p(50, 90));
  body.cubicTo(g.p(46, 90), g.p(45, 93), g.p(39, 93));
  body.cubicTo(g.p(29, 93), g.p(14, 76), g.p(14, 54));
  body.cubicTo(g.p(14, 24), g.p(38, 22), g.p(50, 32));
  body.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(style::textBody());
  p.drawPath(body);
  QPainterPath leaf;
  leaf.moveTo(g.p(52, 26));
  leaf.quadTo(g.p(52, 8), g.p(70, 6));
  leaf.quadTo(g.p(70, 24), g.p(52, 26));
  p.drawPath(leaf);
}

void drawDevice(QPainter& p, const QRectF& rect) {
  const Grid g(rect);
  p.setPen(outline(g));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(g.r(18, 22, 64, 44), g.u(5), g.u(5));
  p.setPen(Qt::NoPen);
  p.setBrush(style::textBody());
  QPainterPath base;
  base.moveTo(g.p(6, 72));
  base.lineTo(g.p(94, 72));
  base.lineTo(g.p(88, 80));
  base.lineTo(g.p(12, 80));
  base.closeSubpath();
  p.drawPath(base);
}

void drawGpu(QPainter& p, const QRectF& rect) {
  const Grid g(rect);
  p.setPen(outline(g));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(g.r(8, 26, 84, 46), g.u(5), g.u(5));
  p.drawEllipse(g.p(34, 49), g.u(13), g.u(13));
  p.setPen(Qt::NoPen);
  p.setBrush(style::textBody());
  p.drawEllipse(g.p(34, 49), g.u(4), g.u(4));
  p.drawRoundedRect(g.r(58, 38, 22, 22), g.u(3), g.u(3));
  for (int i = 0; i < 5; ++i) p.drawRect(g.r(22 + i * 11, 74, 6, 8));
}

void drawRam(QPainter& p, const QRectF& rect) {
  const Grid g(rect);
  p.setPen(outline(g));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(g.r(6, 30, 88, 36), g.u(4), g.u(4));
  p.setPen(Qt::NoPen);
  p.setBrush(style::textBody());
  for (int i = 0; i < 4; ++i) p.drawRoundedRect(g.r(14 + i * 19, 38, 14, 16), g.u(2), g.u(2));
  for (int i = 0; i < 8; ++i) {
    if (i == 4) continue;  // the key notch
    p.drawRect(g.r(12 + i * 10, 70, 5, 8));
  }
}

void drawDivider(QPainter& p, const QRectF& r) {
  // The border colour fades in from full transparency over the first and last fifth of the width.
  // The line is 1 px tall and centred vertically in r, whatever r's height.
  QLinearGradient g(r.topLeft(), r.topRight());
  QColor edge = style::border();
  edge.setAlpha(0);
  g.setColorAt(0, edge);
  g.setColorAt(0.2, style::border());
  g.setColorAt(0.8, style::border());
  g.setColorAt(1, edge);
  p.fillRect(QRectF(r.left(), r.center().y() - 0.5, r.width(), 1), g);
}

// Soft triangles gathered in the top-right corner, where the title area is.
void drawTriangles(QPainter& p, const QRectF& r, int alphaScale) {
  struct Tri {
    std::array<QPointF, 3> corners;  // in fractions of the area
    int tint;                        // 0 brand start .. 100 brand end
    int alpha;
  };
  static const std::array<Tri, 8> tris{{
      {{{{0.62, 0.0}, {1.0, 0.0}, {0.86, 0.30}}}, 0, 26},
      {{{{0.86, 0.30}, {1.0, 0.0}, {1.0, 0.42}}}, 100, 30},
      {{{{0.74, 0.0}, {0.86, 0.30}, {0.55, 0.18}}}, 40, 16},
      {{{{0.86, 0.30}, {1.0, 0.42}, {0.80, 0.52}}}, 70, 14},
      {{{{0.48, 0.0}, {0.62, 0.0}, {0.55, 0.18}}}, 20, 10},
      {{{{0.55, 0.18}, {0.86, 0.30}, {0.70, 0.40}}}, 60, 8},
      {{{{0.92, 0.58}, {1.0, 0.42}, {1.0, 0.72}}}, 90, 8},
      {{{{0.36, 0.0}, {0.48, 0.0}, {0.44, 0.08}}}, 10, 6},
  }};
  p.setPen(Qt::NoPen);
  for (const auto& t : tris) {
    QColor c = style::mix(style::brandStart(), style::brandEnd(), t.tint / 100.0);
    // alphaScale is a percentage applied to each triangle's alpha, capped at 255: at 160, alpha 26
    // becomes 41 after integer division.
    c.setAlpha(std::min(255, t.alpha * alphaScale / 100));
    p.setBrush(c);
    QPolygonF poly;
    // Corners are fractions of r, so the pattern stretches with the area rather than keeping its
    // proportions.
    for (const auto& q : t.corners) poly << QPointF(r.left() + q.x() * r.width(), r.top() + q.y() * r.height());
    p.drawPolygon(poly);
  }
}

void drawBackgroundTriangles(QPainter& p, const QRectF& r) { drawTriangles(p, r, 100); }

void drawAboutBackground(QPainter& p, const QRectF& r) {
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, style::brandWash());
  g.setColorAt(1, Qt::white);
  p.fillRect(r, g);
  drawTriangles(p, r, 160);
}

void drawSplash(QPainter& p, const QRectF& r) {
  p.fillRect(r, brandGradient(r));
  p.setPen(Qt::NoPen);
  QColor glow(255, 255, 255, 40);
  p.setBrush(glow);
  const qreal side = std::min(r.width(), r.height());
  // Both sparkles are placed from the top-right corner and sized by the shorter side, so they keep
  // their shape at any aspect ratio.
  p.drawPath(sparkle(QPointF(r.right() - side * 0.3, r.top() + side * 0.42), side * 0.36));
  p.drawPath(sparkle(QPointF(r.right() - side * 0.08, r.top() + side * 0.12), side * 0.1));
}

struct Asset {
  QSize size;
  Painter paint;
};

// std::map keeps names in sorted order, which is the order assetNames returns. Sizes are design
// sizes in logical pixels, and one drawing function may serve several names.
const std::map<std::string_view, Asset>& assets() {
  static const std::map<std::string_view, Asset> table{
      {"lv-divider", {{400, 2}, drawDivider}},
      {"about-background", {{420, 300}, drawAboutBackground}},
      {"lumivane-logo-large", {{240, 150}, drawLogoLarge}},
      {"background-triangles", {{520, 360}, drawBackgroundTriangles}},
      {"background_splash", {{520, 360}, drawSplash}},
      {"cross", {{14, 14}, drawCross}},
      {"error-icon", {{32, 32}, drawError}},
      {"icon_apple", {{24, 24}, drawApple}},
      {"icon_busy", {{22, 22}, drawBusyMark}},
      {"icon_device", {{24, 24}, drawDevice}},
      {"icon_gpu", {{24, 24}, drawGpu}},
      {"icon_ram", {{24, 24}, drawRam}},
      {"icon_small", {{22, 22}, drawMark}},
      {"logo_new", {{180, 40}, drawLogoNew}},
      {"logo_only", {{64, 64}, drawMark}},
  };
  return table;
}

}  // namespace

const std::vector<std::string_view>& assetNames() {
  // Built once on first call. The views refer to the table's keys, which come from string literals
  // and stay valid.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const auto& [name, asset] : assets()) all.push_back(name);
    return all;
  }();
  return names;
}

QSize assetSize(std::string_view name) {
  const auto it = assets().find(name);
  return it == assets().end() ? QSize() : it->second.size;
}

bool paintAsset(QPainter& painter, std::string_view name, const QRectF& rect) {
  const auto it = assets().find(name);
  if (it == assets().end()) return false;
  // save and restore keep the caller's pen, brush, font and render hints unaffected by the drawing
  // functions, which change them freely.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  it->second.paint(painter, rect);
  painter.restore();
  return true;
}

QImage renderAsset(std::string_view name, QSize logicalSize, qreal devicePixelRatio) {
  if (assets().find(name) == assets().end() || logicalSize.isEmpty()) return {};
  // The buffer holds device pixels while painting uses logical ones: 24 x 24 at ratio 2.0 gives a
  // 48 x 48 image drawn into a 24 x 24 rectangle.
  QImage image(logicalSize * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(devicePixelRatio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintAsset(painter, name, QRectF(QPointF(0, 0), QSizeF(logicalSize)));
  return image;
}

QIcon assetIcon(std::string_view name) {
  if (assets().find(name) == assets().end()) return {};
  QIcon icon;
  // Six sides times two ratios make twelve pixmaps, from which QIcon picks the closest match for
  // the requested size and screen.
  for (int side : {16, 22, 24, 32, 48, 64}) {
    for (qreal ratio : {1.0, 2.0}) {
      icon.addPixmap(QPixmap::fromImage(renderAsset(name, QSize(side, side), ratio)));
    }
  }
  return icon;
}

AssetView::AssetView(std::string_view name, QSize size, QWidget* parent) : QWidget(parent), name_(name) {
  // Every image here sits beside a text that says the same, or only adorns the window.
  markDecorative(*this);
  setFixedSize(size);
}

void AssetView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintAsset(painter, name_, rect());
}

}  // namespace lv
