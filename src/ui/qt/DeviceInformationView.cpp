/*
 * Lays out the Device Information window: a bold heading, a divider, then a two-column grid of
 * icons beside five wrapped, selectable plain-text labels. The constructor creates every label
 * empty. showTexts converts each UTF-8 std::string field to QString and sets it, replacing
 * whatever was shown.
 */
#include "ui/qt/DeviceInformationView.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/qt/Assets.h"

namespace lv {

namespace {

constexpr QSize kWindowSize(440, 320);
constexpr QSize kIconSize(24, 24);

// Size and weight go onto the label's own font before applyFont runs. The colour is carried by the
// palette's WindowText role.
QLabel* makeLabel(QWidget* parent, const std::optional<QFont>& bundleFont, qreal points, const QColor& colour,
                  QFont::Weight weight = QFont::Normal) {
  auto* label = new QLabel(parent);
  // Names and domains come from the machine and the network: never markup.
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPointSizeF(points);
  font.setWeight(weight);
  label->setFont(font);
  applyFont(*label, bundleFont);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

}  // namespace

DeviceInformationView::DeviceInformationView(const Fonts& fonts, QWidget* parent)
    : BackgroundView(QStringLiteral("Device Information"), kWindowSize, parent) {
  auto& body = this->body();
  title_ = makeLabel(this, fonts.heading, 15, style::textStrong(), QFont::DemiBold);
  body.addWidget(title_);
  body.addSpacing(6);
  // The divider spans the window width less the body's 24 px side margins: 440 − 48 = 392 px.
  body.addWidget(new AssetView("lv-divider", QSize(kWindowSize.width() - 48, 2), this));
  body.addSpacing(14);

  ram_ = makeLabel(this, fonts.paragraph, 13, style::textBody());
  gpu_ = makeLabel(this, fonts.paragraph, 13, style::textBody());
  os_ = makeLabel(this, fonts.paragraph, 13, style::textBody());
  owner_ = makeLabel(this, fonts.paragraph, 13, style::textBody());
  domain_ = makeLabel(this, fonts.paragraph, 13, style::textBody());
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(12);
  // Rows appear top to bottom in this order: memory, graphics, system, owner, domain. Owner and
  // domain share one icon.
  const std::pair<const char*, QLabel*> rows[] = {
      {"icon_ram", ram_}, {"icon_gpu", gpu_}, {"icon_apple", os_}, {"icon_device", owner_}, {"icon_device", domain_}};
  int row = 0;
  for (const auto& [icon, label] : rows) {
    // AlignTop keeps each icon level with its label's first line when a long value wraps.
    grid->addWidget(new AssetView(icon, kIconSize, this), row, 0, Qt::AlignTop);
    grid->addWidget(label, row, 1);
    ++row;
  }
  grid->setColumnStretch(1, 1);
  body.addLayout(grid);
  body.addStretch(1);
}

void DeviceInformationView::showTexts(const DeviceInformationTexts& texts) {
  auto q = [](const std::string& s) { return QString::fromStdString(s); };
  title_->setText(q(texts.title));
  ram_->setText(q(texts.ram));
  gpu_->setText(q(texts.gpu));
  os_->setText(q(texts.os));
  owner_->setText(q(texts.owner));
  domain_->setText(q(texts.domain));
}

}  // namespace lv
