/*
 * Builds the updater window's widgets and maps each model member onto one of them: labels for the
 * state texts, a progress bar and a close button. Button clicks and window closes go to the user
 * actions set on the view, if there are any. A title-bar close is refused while the close control
 * is disabled.
 */
#include "updater/qt/UpdaterWindowView.h"

#include <cmath>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/qt/Accessibility.h"

namespace lv::updater {
namespace {

constexpr QSize kWindowSize(480, 300);

// Plain text makes any markup in a message show literally, and word wrap with top-left alignment
// lets long messages grow downward.
QLabel* makeLabel(QWidget* parent, qreal points, const QColor& colour, QFont::Weight weight = QFont::Normal) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont font = label->font();
  font.setPointSizeF(points);
  font.setWeight(weight);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

}  // namespace

UpdaterWindowView::UpdaterWindowView(QWidget* parent)
    : BackgroundView(QStringLiteral("Lumivane Updater"), kWindowSize, parent) {
  // The first title line holds a fixed word in muted text; the main state goes in the bold line
  // below it.
  titleLabel1_ = makeLabel(this, 15, style::textMuted());
  titleLabel1_->setText(QStringLiteral("Lumivane"));
  titleLabel_ = makeLabel(this, 15, style::textStrong(), QFont::DemiBold);
  messageLabel_ = makeLabel(this, 12, style::textBody());
  additionalInfoLabel_ = makeLabel(this, 13, style::textBody());
  supportLabel_ = makeLabel(this, 13, style::textMuted());
  progressBar_ = new QProgressBar(this);
  // The range of 0 to 100 covers the values the window states set, which are 10, 40 and 80.
  progressBar_->setRange(0, 100);
  progressBar_->setTextVisible(false);
  progressBar_->setFixedHeight(6);
  // The chunk takes the brand start colour. A 3 px radius on a bar 6 px high gives fully rounded
  // ends.
  progressBar_->setStyleSheet(QStringLiteral("QProgressBar { background: #E4E7EC; border: none; border-radius: 3px; }"
                                             "QProgressBar::chunk { border-radius: 3px; background: %1; }")
                                  .arg(style::brandStart().name()));
  closeButton_ = new QPushButton(this);
  styleButton(*closeButton_, ButtonRole::Primary, std::nullopt);

  // Screen readers read the texts themselves; these say what each one is.
  titleLabel_->setAccessibleDescription(tr("Main state"));
  messageLabel_->setAccessibleDescription(tr("Current step"));
  additionalInfoLabel_->setAccessibleDescription(tr("Additional information"));
  supportLabel_->setAccessibleDescription(tr("Contact support"));
  progressBar_->setAccessibleName(tr("Progress"));
  setDefaultButtons({closeButton_});

  auto& layout = body();
  layout.addWidget(titleLabel1_);
  layout.addWidget(titleLabel_);
  layout.addWidget(messageLabel_);
  layout.addWidget(progressBar_);
  layout.addWidget(additionalInfoLabel_);
  layout.addWidget(supportLabel_);
  // The stretch pushes the button row to the bottom, and the stretch inside the row pushes the
  // close button to the right.
  layout.addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(closeButton_);
  layout.addLayout(buttons);

  connect(closeButton_, &QPushButton::clicked, this, [this] {
    if (actions_ != nullptr) actions_->onCloseButtonPressed();
  });
  setWindowWillClose([this] {
    if (actions_ != nullptr) actions_->windowWillClose();
  });
}

void UpdaterWindowView::display(std::string_view member, const ModelValue& value) {
  // A member whose value has an unexpected type matches no branch and changes nothing, and so does
  // any unknown member.
  const auto* text = std::get_if<std::string>(&value);
  const auto* flag = std::get_if<bool>(&value);
  const auto* number = std::get_if<double>(&value);
  const auto q = [](const std::string& s) { return QString::fromStdString(s); };
  if (member == "windowVisibleValue" && flag != nullptr) setVisible(*flag);
  else if (member == "progressBarHiddenValue" && flag != nullptr) progressBar_->setVisible(!*flag);
  else if (member == "progressBarValue" && number != nullptr) progressBar_->setValue(static_cast<int>(std::lround(*number)));
  else if (member == "mainStateValue" && text != nullptr) showAnnounced(*titleLabel_, q(*text));
  else if (member == "currentStateValue" && text != nullptr) showAnnounced(*messageLabel_, q(*text));
  else if (member == "additionalInformationValue" && text != nullptr) additionalInfoLabel_->setText(q(*text));
  else if (member == "contactSupportValue" && text != nullptr) supportLabel_->setText(q(*text));
  else if (member == "closeButtonHiddenValue" && flag != nullptr) closeButton_->setVisible(!*flag);
  else if (member == "closeButtonTitleValue" && text != nullptr) setButtonTitle(*closeButton_, q(*text));
}

void UpdaterWindowView::setCloseControlEnabled(bool enabled) {
  closeControlEnabled_ = enabled;
  // Besides disabling the title-bar button, the flag is kept so that closeEvent refuses a close
  // that arrives any other way.
  titleCloseButton().setEnabled(enabled);
}

void UpdaterWindowView::applyFonts(const std::filesystem::path& resources) {
  applyFont(*titleLabel_, loadBundleFont(resources, "Tessarine-Nova-Heading", 15));
  applyFont(*titleLabel1_, loadBundleFont(resources, "Tessarine-Nova-Heading", 15));
  applyFont(*messageLabel_, loadBundleFont(resources, "Tessarine-Nova-Paragraph", 12));
  // Both 13-point labels and the button share this one loaded font.
  const auto paragraph = loadBundleFont(resources, "Tessarine-Nova-Paragraph", 13);
  applyFont(*additionalInfoLabel_, paragraph);
  applyFont(*supportLabel_, paragraph);
  applyFont(*closeButton_, paragraph);
  // The current title is set again after the font change, through the same helper used for titles
  // from the model.
  setButtonTitle(*closeButton_, closeButton_->text());
}

void UpdaterWindowView::closeEvent(QCloseEvent* event) {
  // While an update runs the title-bar control is disabled: the window stays.
  if (!closeControlEnabled_) {
    event->ignore();
    return;
  }
  BackgroundView::closeEvent(event);
}

}  // namespace lv::updater
