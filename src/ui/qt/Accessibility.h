#pragma once
#include <functional>

class QLabel;
class QString;
class QWidget;

namespace lv {

// Keeps a purely decorative widget (a background, an icon beside its text, a divider)
// out of what assistive technology reads: it reports itself invisible, without a name.
void markDecorative(QWidget& widget);
bool isDecorative(const QWidget& widget);
// Reports a top-level frame as a window, whose name is its title.
void markWindow(QWidget& widget);
// A text that tells the state changed: assistive technology announces its new wording.
void announceTextChange(QWidget& widget);
// Shows a state text in `label`, announced when it differs from what was shown, as a live
// region's text would be.
void showAnnounced(QLabel& label, const QString& text);
// The same for the element at `index` of `container` that is no widget of its own (a menu's item).
void announceItemTextChange(QWidget& container, int index);
// Also tells `observer` each announcement with the text assistive technology reads then.
// Qt drops accessibility events while no screen reader is attached, so this is how a
// headless run sees them.
using AnnouncementObserver = std::function<void(QWidget&, const QString&)>;
void observeAnnouncements(AnnouncementObserver observer);

}  // namespace lv
