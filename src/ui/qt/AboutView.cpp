/*
 * Builds the About window on the shared frame: the large logo centred above a single plain-text
 * version label. Equal stretches above and below keep the pair in the vertical middle. showVersion
 * fills the label after construction.
 */
#include "ui/qt/AboutView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/qt/Assets.h"

namespace lv {

namespace {
constexpr QSize kWindowSize(420, 300);
}

AboutView::AboutView(const Fonts& fonts, QWidget* parent)
    : BackgroundView(QStringLiteral("About Lumivane"), kWindowSize, parent) {
  auto& body = this->body();
  body.addStretch(1);
  body.addWidget(new AssetView("lumivane-logo-large", assetSize("lumivane-logo-large"), this), 0, Qt::AlignHCenter);
  body.addSpacing(10);
  version_ = new QLabel(this);
  // Plain text: the version string is shown as written and never read as markup.
  version_->setTextFormat(Qt::PlainText);
  version_->setAlignment(Qt::AlignHCenter);
  version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont font = version_->font();
  font.setPointSizeF(13);
  version_->setFont(font);
  applyFont(*version_, fonts.paragraph);
  QPalette palette = version_->palette();
  palette.setColor(QPalette::WindowText, style::textBody());
  version_->setPalette(palette);
  body.addWidget(version_);
  body.addStretch(1);
}

void AboutView::showVersion(const std::string& applicationVersionNumber) {
  version_->setText(QString::fromStdString(applicationVersionNumber));
}

}  // namespace lv
