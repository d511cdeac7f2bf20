/*
 * Builds the licence window: a wrapped heading, a read-only plain-text editor that takes the spare
 * height, and Disagree and Agree buttons on the right. Each button calls the matching callback of
 * the EulaActions last passed to showAgreement. Before that call, or when the callback is empty, a
 * click does nothing. Agree is the frame's default button, so Return presses it unless another
 * button has focus.
 */
#include "ui/qt/EulaView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace lv {

namespace {
constexpr QSize kWindowSize(600, 480);
}

EulaView::EulaView(const Fonts& fonts, QWidget* parent)
    : BackgroundView(QStringLiteral("Licence Agreement"), kWindowSize, parent) {
  auto* heading = new QLabel(tr("Please read the licence agreement. Installing the application requires your "
                                "agreement."),
                             this);
  heading->setTextFormat(Qt::PlainText);
  heading->setWordWrap(true);
  QFont headingFont = heading->font();
  headingFont.setPointSizeF(13);
  heading->setFont(headingFont);
  applyFont(*heading, fonts.paragraph);

  // A plain-text editor: the agreement is never read as markup.
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setFrameShape(QFrame::StyledPanel);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_->setAccessibleName(tr("Licence agreement"));
  QFont textFont = text_->font();
  textFont.setPointSizeF(12);
  text_->setFont(textFont);
  applyFont(*text_, fonts.paragraph);

  cancel_ = new QPushButton(this);
  accept_ = new QPushButton(this);
  for (auto* button : {cancel_, accept_}) {
    QFont font = button->font();
    font.setPointSizeF(11);
    button->setFont(font);
    // Auto-default is off, leaving Return to the frame's own handling through setDefaultButtons.
    button->setAutoDefault(false);
  }
  styleButton(*cancel_, ButtonRole::Secondary, fonts.button);
  styleButton(*accept_, ButtonRole::Primary, fonts.button);
  setButtonTitle(*cancel_, tr("Disagree"));
  setButtonTitle(*accept_, tr("Agree"));
  setDefaultButtons({accept_});

  auto& body = this->body();
  body.addWidget(heading);
  body.addSpacing(10);
  body.addWidget(text_, 1);
  body.addSpacing(14);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(accept_);
  body.addLayout(buttons);

  connect(accept_, &QPushButton::clicked, this, [this] {
    if (actions_.agree) actions_.agree();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (actions_.disagree) actions_.disagree();
  });
}

void EulaView::showAgreement(const std::string& text, EulaActions actions) {
  // The actions are stored before the text is shown, so any click after this call reaches the new
  // callbacks.
  actions_ = std::move(actions);
  text_->setPlainText(QString::fromStdString(text));
  // Moving the cursor and zeroing the scroll bar make a replaced agreement open at its top, not
  // where the previous one was left.
  text_->moveCursor(QTextCursor::Start);
  text_->verticalScrollBar()->setValue(0);
}

}  // namespace lv
