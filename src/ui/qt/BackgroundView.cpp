/*
 * Implements the shared frameless window. It centres itself on the primary screen, forces a light
 * palette, and lays out a custom title row above a body layout, with the close cross placed by
 * hand over that row. Painting draws white, the background triangles and a 1 px border. A left
 * press in the title strip starts a system move. Escape and Return are handled here, showing the
 * window puts the cross last in Tab order, and closing calls the optional windowWillClose_
 * callback.
 */
#include "ui/qt/BackgroundView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/qt/Accessibility.h"
#include "ui/qt/Assets.h"
#include "ui/qt/Style.h"

namespace lv {

BackgroundView::BackgroundView(const QString& title, QSize size, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  markWindow(*this);
  setWindowTitle(title);
  setWindowIcon(assetIcon("logo_only"));
  setFixedSize(size);
  if (const auto* screen = QGuiApplication::primaryScreen()) {
    // The screen's centre minus the rect's centre is the top-left that centres the fixed-size
    // window. With no primary screen, placement is left to the window system.
    move(screen->availableGeometry().center() - rect().center());
  }
  setAutoFillBackground(false);
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, style::textBody());
  palette.setColor(QPalette::Text, style::textBody());
  // The window is always light, whatever the system's palette: fields stay light under dark text.
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* titleArea = new QWidget(this);
  titleArea->setFixedHeight(kTitleAreaHeight);
  // Presses on the title area reach this view, which moves the window.
  titleArea->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* titleRow = new QHBoxLayout(titleArea);
  titleRow->setContentsMargins(14, 0, 8, 0);
  titleRow->setSpacing(8);
  titleRow->addWidget(new AssetView("logo_only", QSize(18, 18), titleArea));
  auto* titleLabel = new QLabel(title, titleArea);
  titleLabel->setTextFormat(Qt::PlainText);
  QFont titleFont = titleLabel->font();
  titleFont.setWeight(QFont::DemiBold);
  titleLabel->setFont(titleFont);
  QPalette titlePalette = titleLabel->palette();
  titlePalette.setColor(QPalette::WindowText, style::textMuted());
  titleLabel->setPalette(titlePalette);
  titleRow->addWidget(titleLabel);
  titleRow->addStretch(1);
  outer->addWidget(titleArea);

  // Not inside the title area, which lets mouse presses through.
  closeButton_ = new QToolButton(this);
  closeButton_->setIcon(assetIcon("cross"));
  closeButton_->setIconSize(QSize(14, 14));
  closeButton_->setFixedSize(28, 28);
  closeButton_->setAutoRaise(true);
  closeButton_->setToolTip(tr("Close"));
  closeButton_->setAccessibleName(tr("Close window"));
  closeButton_->setFocusPolicy(Qt::TabFocus);
  closeButton_->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 6px; background: transparent; }"
                                             "QToolButton:hover { background: rgba(16, 24, 40, 0.08); }"
                                             "QToolButton:focus { border: 2px solid %1; }")
                                  .arg(style::focusRing().name()));
  // 8 px in from the right and centred in the 36-px strip: for a 420-wide window the cross sits at
  // (384, 4).
  closeButton_->move(size.width() - 8 - closeButton_->width(), (kTitleAreaHeight - closeButton_->height()) / 2);
  closeButton_->raise();
  connect(closeButton_, &QToolButton::clicked, this, &QWidget::close);

  body_ = new QVBoxLayout();
  body_->setContentsMargins(24, 4, 24, 18);
  body_->setSpacing(0);
  outer->addLayout(body_, 1);
}

void BackgroundView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  paintAsset(painter, "background-triangles", QRectF(rect()));
  painter.setPen(style::border());
  painter.setBrush(Qt::NoBrush);
  // The half-pixel inset places the 1 px pen on whole pixels inside the widget, so the border is
  // neither blurred nor clipped.
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void BackgroundView::mousePressEvent(QMouseEvent* event) {
  // Only left presses in the top kTitleAreaHeight pixels move the window, and only once a native
  // window handle exists.
  if (event->button() == Qt::LeftButton && event->position().y() < kTitleAreaHeight && windowHandle() != nullptr) {
    windowHandle()->startSystemMove();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

QPushButton* BackgroundView::defaultButton() const {
  for (auto* button : defaultButtons_) {
    // Null, hidden and disabled entries are skipped, so the first usable button in the given order
    // wins; nullptr if none qualifies.
    if (button != nullptr && button->isVisibleTo(this) && button->isEnabled()) return button;
  }
  return nullptr;
}

void BackgroundView::keyPressEvent(QKeyEvent* event) {
  // Any modifier other than the keypad flag passes the key on, so Shift+Return or Ctrl+Escape keep
  // their usual meaning.
  if (event->modifiers() & ~(Qt::KeypadModifier)) {
    QWidget::keyPressEvent(event);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Escape:
      // What the cross does, and nothing while the cross is disabled.
      if (closeButton_->isEnabled()) closeButton_->click();
      event->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
      // A focused, enabled button of any kind wins over the default button. The key is consumed
      // even when nothing gets pressed.
      QAbstractButton* target = focused != nullptr && focused->isEnabled() ? focused : defaultButton();
      if (target != nullptr) target->click();
      event->accept();
      return;
    }
    default:
      QWidget::keyPressEvent(event);
  }
}

void BackgroundView::showEvent(QShowEvent* event) {
  // The cross comes last in Tab order, after the window's own buttons.
  QWidget* last = this;
  while (last->nextInFocusChain() != this && last->nextInFocusChain() != nullptr) last = last->nextInFocusChain();
  // The walk stops before wrapping back to this view. The check avoids ordering the cross after
  // itself when it is already last.
  if (last != closeButton_) setTabOrder(last, closeButton_);
  QWidget::showEvent(event);
}

void BackgroundView::closeEvent(QCloseEvent* event) {
  // Runs for every close request that reaches closeEvent, whether from the cross, Escape or the
  // window manager; hiding does not come here.
  if (windowWillClose_) windowWillClose_();
  event->accept();
}

}  // namespace lv
