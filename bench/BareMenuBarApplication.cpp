// The second baseline of the idle benchmark: the least a menu-bar agent shows while idle,
// an icon with its menu (widgets), doing nothing else.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  application.setQuitOnLastWindowClosed(false);
  QPixmap pixmap(22, 22);
  pixmap.fill(Qt::black);
  QSystemTrayIcon icon{QIcon(pixmap)};
  QMenu menu;
  menu.addAction("Idle")->setEnabled(false);
  menu.addSeparator();
  menu.addAction("Quit", &application, &QApplication::quit);
  icon.setContextMenu(&menu);
  icon.show();
  return application.exec();
}
