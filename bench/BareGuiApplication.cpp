// The baseline of the idle benchmark: a Qt GUI application that does nothing at all.
#include <QGuiApplication>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  return application.exec();
}
