#pragma once
#include <functional>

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
// Also tells `observer` each announcement with the text assistive technology reads then.
// Qt drops accessibility events while no screen reader is attached, so this is how a
// headless run sees them.
using AnnouncementObserver = std::function<void(QWidget&, const QString&)>;
void observeAnnouncements(AnnouncementObserver observer);

}  // namespace lv
