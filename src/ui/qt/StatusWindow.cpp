/*
 * Builds the status window. The constructor creates each control, lays them out top to bottom in
 * reading order, and connects each button to the matching entry of actions_, which stays empty
 * until setActions fills it. bind() fills bindings_ with one handler per model member name.
 * showValue looks a member up there, and the handler checks the value's type before applying it to
 * its control. A value of the wrong type is logged and ignored, and an unknown member is ignored
 * silently.
 */
#include "ui/qt/StatusWindow.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/log/Log.h"
#include "ui/qt/Accessibility.h"
#include "ui/qt/Assets.h"

namespace lv {

namespace {

constexpr QSize kWindowSize(540, 340);

// The fallback font is set first and the bundle font overrides it only when it was loaded, so the
// label always has a size and weight.
QLabel* makeLabel(QWidget* parent, const std::optional<QFont>& bundleFont, const QFont& fallback,
                  const QColor& colour) {
  auto* label = new QLabel(parent);
  // Texts may come from outside (a Jamf policy's output): never read them as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setFont(fallback);
  applyFont(*label, bundleFont);
  // The colour goes into the palette's WindowText role, the role a label draws its text with.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

// Copies base so the family is kept and only size and weight change.
QFont sized(const QFont& base, qreal points, QFont::Weight weight = QFont::Normal) {
  QFont font = base;
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

// Returns null with a warning when the variant holds another type, for example a string sent for a
// flag member; callers then skip the update.
template <typename T>
const T* as(const ModelValue& value, std::string_view member) {
  const auto* typed = std::get_if<T>(&value);
  if (typed == nullptr) LV_LOG_WARN("Status window member {} has a value of the wrong type", member);
  return typed;
}

}  // namespace

StatusWindow::StatusWindow(const Fonts& fonts, QWidget* parent)
    : BackgroundView(QStringLiteral("Lumivane"), kWindowSize, parent) {
  // The widget's own font supplies the family for the fallbacks used when bundle fonts are
  // missing.
  const QFont base = font();
  const QFont headingDefault = sized(base, 15, QFont::DemiBold);
  const QFont paragraphDefault = sized(base, 13);

  heading_ = makeLabel(this, fonts.heading, headingDefault, style::textStrong());
  currentStep_ = makeLabel(this, fonts.paragraph, paragraphDefault, style::textBody());

  progress_ = new QProgressBar(this);
  // The bar's range is 0 to kProgressSteps rather than 0 to 100, so fractional percentages still
  // move it.
  styleProgressBar(*progress_, kProgressSteps);

  // A read-only, frameless, transparent text edit rather than a label, so long text can scroll
  // inside the stretching area while it looks like the labels around it.
  additional_ = new QTextEdit(this);
  additional_->setReadOnly(true);
  additional_->setAcceptRichText(false);
  additional_->setFrameShape(QFrame::NoFrame);
  // No focus keeps it out of the Tab order between the buttons.
  additional_->setFocusPolicy(Qt::NoFocus);
  additional_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  additional_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  additional_->document()->setDocumentMargin(0);
  additional_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
  additional_->viewport()->setAutoFillBackground(false);
  additional_->setFont(paragraphDefault);
  applyFont(*additional_, fonts.paragraph);
  QPalette textPalette = additional_->palette();
  textPalette.setColor(QPalette::Text, style::textBody());
  additional_->setPalette(textPalette);

  // Created in reading order: assistive technology reads the children in this order.
  contactSupport_ = makeLabel(this, fonts.paragraph, sized(base, 11), style::textMuted());
  // Lets the support contact text be selected with the mouse for copying.
  contactSupport_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  supportData_ = new QPushButton(this);
  updateLater_ = new QPushButton(this);
  updateNow_ = new QPushButton(this);
  close_ = new QPushButton(this);
  const QFont buttonDefault = sized(base, 11);
  for (auto* button : {supportData_, updateLater_, updateNow_, close_}) {
    button->setFont(buttonDefault);
    // Auto-default is off so focus alone does not make a button the default; the default comes
    // from setDefaultButtons below.
    button->setAutoDefault(false);
  }
  styleButton(*supportData_, ButtonRole::Secondary, fonts.button);
  styleButton(*updateLater_, ButtonRole::Secondary, fonts.button);
  styleButton(*updateNow_, ButtonRole::Primary, fonts.button);
  styleButton(*close_, ButtonRole::Primary, fonts.button);
  // Only this title is fixed here; the other button titles come from the model's title members.
  setButtonTitle(*supportData_, tr("Collect Support Data"));

  // Screen readers read the texts themselves; these say what each one is.
  heading_->setAccessibleDescription(tr("Main state"));
  currentStep_->setAccessibleDescription(tr("Current step"));
  additional_->setAccessibleName(tr("Additional information"));
  contactSupport_->setAccessibleDescription(tr("Contact support"));
  progress_->setAccessibleName(tr("Progress"));
  // Whichever answers the window's question: Update Now while an update is offered, else Close.
  setDefaultButtons({updateNow_, close_});

  // The additional-information area takes stretch 1, so it absorbs any height the other rows
  // leave.
  auto& body = this->body();
  body.addWidget(heading_);
  body.addSpacing(6);
  body.addWidget(currentStep_);
  body.addSpacing(14);
  body.addWidget(progress_);
  body.addSpacing(14);
  body.addWidget(additional_, 1);
  body.addSpacing(8);
  body.addWidget(contactSupport_);
  body.addSpacing(12);
  // The divider is 48 pixels narrower than the window: 540 - 48 = 492 wide.
  auto* divider = new AssetView("lv-divider", QSize(kWindowSize.width() - 48, 2), this);
  body.addWidget(divider);
  body.addSpacing(14);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  buttons->addWidget(supportData_);
  // The stretch pushes the support-data button to the left and the update and close buttons to the
  // right.
  buttons->addStretch(1);
  buttons->addWidget(updateLater_);
  buttons->addWidget(updateNow_);
  buttons->addWidget(close_);
  body.addLayout(buttons);

  // Each handler checks its action first, since actions_ is empty before attach and after detach.
  connect(close_, &QPushButton::clicked, this, [this] { if (actions_.closeButton) actions_.closeButton(); });
  connect(supportData_, &QPushButton::clicked, this,
          [this] { if (actions_.supportDataButton) actions_.supportDataButton(); });
  connect(updateNow_, &QPushButton::clicked, this, [this] { if (actions_.updateNowButton) actions_.updateNowButton(); });
  connect(updateLater_, &QPushButton::clicked, this,
          [this] { if (actions_.updateLaterButton) actions_.updateLaterButton(); });
  // Routed through actions_ like the buttons, so setActions also replaces the close callback.
  setWindowWillClose([this] { if (actions_.windowWillClose) actions_.windowWillClose(); });

  bind();
}

void StatusWindow::setActions(StatusWindowActions actions) { actions_ = std::move(actions); }

// flag and text register handlers that unpack a bool or a string before applying it. Names must
// match the model's member names exactly, and emplace keeps the first handler if a name repeats.
void StatusWindow::bind() {
  auto flag = [this](std::string_view member, std::function<void(bool)> apply) {
    // member is captured as a string_view; every caller here passes a string literal, so it stays
    // valid for the handler's lifetime.
    bindings_.emplace(std::string(member), [member, apply = std::move(apply)](const ModelValue& v) {
      if (const auto* b = as<bool>(v, member)) apply(*b);
    });
  };
  auto text = [this](std::string_view member, std::function<void(const QString&)> apply) {
    bindings_.emplace(std::string(member), [member, apply = std::move(apply)](const ModelValue& v) {
      if (const auto* s = as<std::string>(v, member)) apply(QString::fromStdString(*s));
    });
  };

  // The window shows or hides itself whenever the model's visibility member changes.
  flag("windowVisibleValue", [this](bool visible) { setVisible(visible); });
  flag("progressBarHiddenValue", [this](bool hidden) { progress_->setVisible(!hidden); });
  bindings_.emplace("progressBarValue", [this](const ModelValue& v) {
    if (const auto* d = as<double>(v, "progressBarValue")) {
      // Clamps to 0 to 100, maps NaN or infinity to 0, then scales to steps: 42.37 gives 42.37 *
      // 1000 / 100 = 423.7, rounded to 424.
      const double percent = std::isfinite(*d) ? std::clamp(*d, 0.0, 100.0) : 0.0;
      progress_->setValue(static_cast<int>(std::lround(percent * kProgressSteps / 100)));
    }
  });
  // The heading and current step go through showAnnounced, while the other texts are set directly.
  text("mainStateValue", [this](const QString& s) { showAnnounced(*heading_, s); });
  text("currentStateValue", [this](const QString& s) { showAnnounced(*currentStep_, s); });
  text("additionalInformationValue", [this](const QString& s) { additional_->setPlainText(s); });
  text("contactSupportValue", [this](const QString& s) { contactSupport_->setText(s); });
  flag("closeButtonHiddenValue", [this](bool hidden) { close_->setVisible(!hidden); });
  // Button titles go through setButtonTitle, which doubles ampersands.
  text("closeButtonTitleValue", [this](const QString& s) { setButtonTitle(*close_, s); });
  flag("updateNowButtonHiddenValue", [this](bool hidden) { updateNow_->setVisible(!hidden); });
  text("updateNowButtonTitleValue", [this](const QString& s) { setButtonTitle(*updateNow_, s); });
  flag("updateLaterButtonHiddenValue", [this](bool hidden) { updateLater_->setVisible(!hidden); });
  text("updateLaterButtonTitleValue", [this](const QString& s) { setButtonTitle(*updateLater_, s); });
}

// The lookup takes a string_view without building a std::string because the map's comparator is
// std::less<>.
void StatusWindow::showValue(std::string_view member, const ModelValue& value) {
  const auto it = bindings_.find(member);
  if (it != bindings_.end()) it->second(value);
}

}  // namespace lv
