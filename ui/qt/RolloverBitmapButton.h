// A button drawn entirely from four pictures: normal, pressed, disabled and
// hover. It shows the hover picture while the mouse is over it, the pressed
// picture while the left button is held down on it (even when the mouse has
// wandered off), and the disabled picture when disabled. Releasing the left
// button over it sends exactly one clicked(); releasing it elsewhere sends
// nothing. After a release the normal picture shows until the mouse moves
// over the button again. The space key clicks it too when it has the
// keyboard focus.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace vantrel::ui {

class CRolloverBitmapButton : public QWidget {
  Q_OBJECT

 public:
  enum class Look { Normal, Pressed, Disabled, Hover };

  explicit CRolloverBitmapButton(QWidget* parent = nullptr);
  ~CRolloverBitmapButton() override;

  // Loads the four pictures (resource or file paths) in the order normal,
  // pressed, disabled, hover. Loads all four, also after a failure; true
  // only when all four loaded.
  bool LoadBitmaps(const QString& normal, const QString& pressed, const QString& disabled,
                   const QString& hover);

  // The picture the next paint draws.
  Look look() const;
  static const char* look_name(Look look);

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  const QPixmap& bitmap(Look look) const;

  QPixmap normal_bitmap;
  QPixmap pressed_bitmap;
  QPixmap disabled_bitmap;
  QPixmap hover_bitmap;
  bool hover_pending = false;  // the hover picture is to be drawn: the mouse is over the button
  bool pressed = false;        // the left button went down on it and is still held
};

}  // namespace vantrel::ui
