/*
 * Marks widgets with dynamic properties and installs, once, a Qt accessibility factory that reads
 * those properties. A decorative widget gets an interface that reports an invisible, unfocusable
 * graphic with no text, and a window-marked one gets a plain Window interface. The announcement
 * helpers send a NameChanged event, then pass the widget and its current accessible name to the
 * single stored observer, if one is set. The factory is installed only by markDecorative or
 * markWindow.
 */
#include "ui/qt/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QWidget>

namespace lv {

namespace {

constexpr char kDecorative[] = "lvDecorative";
constexpr char kWindow[] = "lvWindow";

class DecorativeInterface final : public QAccessibleWidget {
 public:
  explicit DecorativeInterface(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
  QString text(QAccessible::Text) const override { return {}; }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.invisible = true;
    s.focusable = false;
    return s;
  }
};

// Returning nullptr lets Qt try its other factories and its built-in interface, so widgets that
// carry neither property keep their usual one.
QAccessibleInterface* decorativeFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  if (widget->property(kDecorative).toBool()) return new DecorativeInterface(widget);
  if (widget->property(kWindow).toBool()) return new QAccessibleWidget(widget, QAccessible::Window);
  return nullptr;
}

AnnouncementObserver& announcementObserver() {
  static AnnouncementObserver observer;
  return observer;
}

void installFactory() {
  // A function-local static initialised by a lambda installs the factory exactly once, however
  // many widgets are marked.
  static const bool installed = [] {
    QAccessible::installFactory(decorativeFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

void markDecorative(QWidget& widget) {
  installFactory();
  widget.setProperty(kDecorative, true);
  widget.setFocusPolicy(Qt::NoFocus);
}

bool isDecorative(const QWidget& widget) { return widget.property(kDecorative).toBool(); }

void markWindow(QWidget& widget) {
  installFactory();
  widget.setProperty(kWindow, true);
}

void announceTextChange(QWidget& widget) {
  QAccessibleEvent event(&widget, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
  if (auto& observer = announcementObserver()) {
    auto* node = QAccessible::queryAccessibleInterface(&widget);
    observer(widget, node != nullptr ? node->text(QAccessible::Name) : QString());
  }
}

void showAnnounced(QLabel& label, const QString& text) {
  // Unchanged text returns early, so repeating the same state does not announce it a second time.
  if (label.text() == text) return;
  label.setText(text);
  announceTextChange(label);
}

void announceItemTextChange(QWidget& container, int index) {
  auto* parent = QAccessible::queryAccessibleInterface(&container);
  auto* item = parent != nullptr ? parent->child(index) : nullptr;
  if (item == nullptr) return;
  QAccessibleEvent event(item, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
  if (auto& observer = announcementObserver()) observer(container, item->text(QAccessible::Name));
}

void observeAnnouncements(AnnouncementObserver observer) { announcementObserver() = std::move(observer); }

}  // namespace lv
