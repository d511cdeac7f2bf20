#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QColor>
#include <QKeyEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include "ui/qt/Accessibility.h"
#include "ui/qt/Style.h"

namespace lv::test {

inline std::string roleName(QAccessible::Role role) {
  switch (role) {
    case QAccessible::Window: return "window";
    case QAccessible::StaticText: return "text";
    case QAccessible::PushButton: return "button";
    case QAccessible::ProgressBar: return "progress bar";
    case QAccessible::EditableText: return "text area";
    case QAccessible::Graphic: return "image";
    case QAccessible::ScrollBar: return "scroll bar";
    case QAccessible::Client: return "group";
    case QAccessible::PopupMenu: return "menu";
    case QAccessible::MenuItem: return "menu item";
    case QAccessible::Separator: return "separator";
    default: return "role " + std::to_string(static_cast<int>(role));
  }
}

// One line per element a screen reader stops at: role, name, then value or description.
// Invisible elements (hidden controls, decorations) are skipped as a reader skips them;
inline void readInto(QAccessibleInterface* node, std::vector<std::string>& lines) {
  if (node == nullptr || node->state().invisible) return;
  const QAccessible::Role role = node->role();
  const QString name = node->text(QAccessible::Name);
  // Nameless groups only hold other elements, and an empty text is passed over.
  const bool container = (role == QAccessible::Client || role == QAccessible::StaticText) && name.isEmpty();
  if (role == QAccessible::Separator) {
    lines.push_back("separator");
  } else if (!container && role != QAccessible::ScrollBar) {
    std::string line = roleName(role) + " \"" + name.toStdString() + "\"";
    if (node->state().disabled) line += " dimmed";
    if (auto* value = node->valueInterface()) line += " value " + value->currentValue().toString().toStdString();
    const QString description = node->text(QAccessible::Description);
    if (!description.isEmpty()) line += " (" + description.toStdString() + ")";
    lines.push_back(line);
  }
  if (role == QAccessible::EditableText || role == QAccessible::ProgressBar) return;  // their parts are not stops
  for (int i = 0; i < node->childCount(); ++i) readInto(node->child(i), lines);
}

// The whole tree under `window` (a window or a menu), as a screen reader reads it; printed
// under `title`, so that a run shows what each state reads as.
inline std::vector<std::string> readOut(const std::string& title, QWidget& window) {
  std::vector<std::string> lines;
  readInto(QAccessible::queryAccessibleInterface(&window), lines);
  std::string all = "[a11y] " + title + "\n";
  for (const auto& line : lines) all += "  " + line + "\n";
  std::fputs(all.c_str(), stdout);
  return lines;
}

// Shows the window, makes it active and returns where each press of Tab takes the focus,
// by name as the accessibility tree reports it.
inline std::vector<std::string> tabOrder(QWidget& window, int presses) {
  window.show();
  window.activateWindow();
  window.raise();
  QApplication::processEvents();
  std::vector<std::string> order;
  for (int i = 0; i < presses; ++i) {
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &window;
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(target, &tab);
    QWidget* focused = QApplication::focusWidget();
    auto* node = focused != nullptr ? QAccessible::queryAccessibleInterface(focused) : nullptr;
    order.push_back(node != nullptr ? node->text(QAccessible::Name).toStdString() : "(none)");
  }
  return order;
}

inline void pressKey(QWidget& window, int key) {
  QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &window;
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

// The state texts announced while it is alive, per widget, in order (see observeAnnouncements).
class Announcements {
 public:
  Announcements() {
    lv::observeAnnouncements([this](QWidget& w, const QString& text) { said_.emplace_back(&w, text.toStdString()); });
  }
  ~Announcements() { lv::observeAnnouncements(nullptr); }
  Announcements(const Announcements&) = delete;
  Announcements& operator=(const Announcements&) = delete;
  std::vector<std::string> of(const QWidget& widget) const {
    std::vector<std::string> texts;
    for (const auto& [w, text] : said_)
      if (w == &widget) texts.push_back(text);
    return texts;
  }
  void clear() { said_.clear(); }

 private:
  std::vector<std::pair<const QWidget*, std::string>> said_;
};

// What assistive technology is told while it is alive: kind, and the element's text then.
class AccessibilityEvents {
 public:
  struct Event {
    QAccessible::Event type;
    QObject* object;
    std::string text;
  };
  AccessibilityEvents() {
    current() = this;
    previous_ = QAccessible::installUpdateHandler(&AccessibilityEvents::handle);
    QAccessible::setActive(true);
  }
  ~AccessibilityEvents() {
    QAccessible::installUpdateHandler(previous_);
    current() = nullptr;
  }
  AccessibilityEvents(const AccessibilityEvents&) = delete;
  AccessibilityEvents& operator=(const AccessibilityEvents&) = delete;

  const std::vector<Event>& events() const { return events_; }
  void clear() { events_.clear(); }
  // The texts announced for `object` by events of `type`.
  std::vector<std::string> texts(QObject* object, QAccessible::Event type) const {
    std::vector<std::string> out;
    for (const auto& e : events_)
      if (e.object == object && e.type == type) out.push_back(e.text);
    return out;
  }

 private:
  static AccessibilityEvents*& current() {
    static AccessibilityEvents* instance = nullptr;
    return instance;
  }
  static void handle(QAccessibleEvent* event) {
    auto* self = current();
    if (self == nullptr) return;
    std::string text;
    if (event->type() == QAccessible::ValueChanged) {
      text = static_cast<QAccessibleValueChangeEvent*>(event)->value().toString().toStdString();
    } else if (auto* node = event->accessibleInterface()) {
      text = node->text(QAccessible::Name).toStdString();
    }
    self->events_.push_back({event->type(), event->object(), text});
  }

  QAccessible::UpdateHandler previous_ = nullptr;
  std::vector<Event> events_;
};

// Saved where the gui tests keep their pictures (gui-screenshots/<name>.png), for a look.
inline void keepPicture(QWidget& window, const std::string& name) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const auto dir = std::filesystem::path(LV_BUILD_DIR) / "gui-screenshots";
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(window.grab().save(QString::fromStdString((dir / (name + ".png")).string())));
}

// Each button shows the focus ring while it holds the focus, and only then; the pictures
// are kept (gui-screenshots/<prefix><name>.png) for a look.
using FocusCase = std::pair<const char*, QWidget*>;
template <std::size_t N>
inline void expectFocusRings(QWidget& window, const FocusCase (&buttons)[N], const std::string& prefix) {
  auto ringPixels = [](QWidget& button) {
    const QImage image = button.grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) count += QColor(image.pixel(x, y)) == style::focusRing() ? 1 : 0;
    return count;
  };
  QWidget* const focused = QApplication::focusWidget();  // given back at the end
  for (const auto& [name, button] : buttons) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(button->isVisible());
    button->clearFocus();
    QApplication::processEvents();
    const int unfocused = ringPixels(*button);
    button->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), button);
    EXPECT_GT(ringPixels(*button), unfocused + button->width()) << "a ring around the whole button";
    keepPicture(window, prefix + name);
    button->clearFocus();
  }
  if (focused != nullptr) focused->setFocus(Qt::OtherFocusReason);
  QApplication::processEvents();
}

}  // namespace lv::test
