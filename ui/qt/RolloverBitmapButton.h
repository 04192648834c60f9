// A button drawn entirely from four pictures: normal, pressed, disabled and
// hover. What it draws and when it clicks is decided by the toolkit-free
// `RolloverButtonState` (ui/rollover_button_state.h, the rules in one
// place); this widget feeds it Qt's mouse and enable events and draws the
// picture it names. It emits clicked() for each click the state gives. The
// space key clicks it too when it has the keyboard focus.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include "ui/rollover_button_state.h"

namespace vantrel::ui {

class CRolloverBitmapButton : public QWidget {
  Q_OBJECT

 public:
  using Look = ButtonPicture;

  explicit CRolloverBitmapButton(QWidget* parent = nullptr);
  ~CRolloverBitmapButton() override;

  // Loads the four pictures (resource or file paths) in the order normal,
  // pressed, disabled, hover. Loads all four, also after a failure; true
  // only when all four loaded.
  bool LoadBitmaps(const QString& normal, const QString& pressed, const QString& disabled,
                   const QString& hover);

  // The picture drawn last.
  Look look() const { return shown_; }
  static const char* look_name(Look look) { return button_picture_name(look); }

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
  void apply(const ButtonReaction& reaction);

  QPixmap normal_bitmap;
  QPixmap pressed_bitmap;
  QPixmap disabled_bitmap;
  QPixmap hover_bitmap;
  RolloverButtonState state_;
  Look shown_ = Look::Normal;
};

}  // namespace vantrel::ui
