#pragma once
#include <functional>
#include <initializer_list>
#include <vector>

#include <QString>
#include <QWidget>

class QBoxLayout;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace lv {

// The frame every Lumivane window shares: one light background that runs under a
// title area of our own, so the title area looks transparent; a close cross; and
// dragging by the title area moves the window. Windows put their controls in body().
class BackgroundView : public QWidget {
 public:
  static constexpr int kTitleAreaHeight = 36;

  BackgroundView(const QString& title, QSize size, QWidget* parent = nullptr);

  QVBoxLayout& body() { return *body_; }
  QToolButton& titleCloseButton() { return *closeButton_; }
  // Told when the window is closed by its cross or by the window manager, not when it is hidden.
  void setWindowWillClose(std::function<void()> handler) { windowWillClose_ = std::move(handler); }
  // Return presses the focused button, or else the first of these that is shown and enabled.
  void setDefaultButtons(std::initializer_list<QPushButton*> buttons) { defaultButtons_ = buttons; }
  QPushButton* defaultButton() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QVBoxLayout* body_ = nullptr;
  QToolButton* closeButton_ = nullptr;
  std::function<void()> windowWillClose_;
  std::vector<QPushButton*> defaultButtons_;
};

}  // namespace lv
