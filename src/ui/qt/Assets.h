#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QWidget>

class QPainter;

namespace lv {

// The app's images, drawn by us as vector shapes so they stay sharp at any scaling.
// Names are the bundle's asset names ("icon_small", "icon_busy", "cross", ...).
const std::vector<std::string_view>& assetNames();
// The size, in logical pixels, the asset is designed for; empty for an unknown name.
QSize assetSize(std::string_view name);
// Draws the asset into `rect`; false for an unknown name.
bool paintAsset(QPainter& painter, std::string_view name, const QRectF& rect);
// A null image for an unknown name.
QImage renderAsset(std::string_view name, QSize logicalSize, qreal devicePixelRatio);
// Pixmaps at the usual icon sizes for 1x and 2x screens; a null icon for an unknown name.
QIcon assetIcon(std::string_view name);

// A widget that shows one asset, drawn at the screen's pixel density.
class AssetView : public QWidget {
 public:
  AssetView(std::string_view name, QSize size, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string name_;
};

}  // namespace lv
