#include "ui/qt/RolloverBitmapButton.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace vantrel::ui {

CRolloverBitmapButton::CRolloverBitmapButton(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);  // the picture covers the whole button
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);  // a movement after a click brings the hover look back
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

CRolloverBitmapButton::~CRolloverBitmapButton() = default;

bool CRolloverBitmapButton::LoadBitmaps(const QString& normal, const QString& pressed_look,
                                        const QString& disabled, const QString& hover) {
  bool all = true;
  all = normal_bitmap.load(normal) && all;
  all = pressed_bitmap.load(pressed_look) && all;
  all = disabled_bitmap.load(disabled) && all;
  all = hover_bitmap.load(hover) && all;
  update();
  return all;
}

CRolloverBitmapButton::Look CRolloverBitmapButton::look() const {
  if (!isEnabled()) return Look::Disabled;
  if (pressed) return Look::Pressed;
  if (hover_pending) return Look::Hover;
  return Look::Normal;
}

const char* CRolloverBitmapButton::look_name(Look look) {
  switch (look) {
    case Look::Normal: return "normal";
    case Look::Pressed: return "pressed";
    case Look::Disabled: return "disabled";
    case Look::Hover: return "hover";
  }
  return "?";
}

const QPixmap& CRolloverBitmapButton::bitmap(Look which) const {
  switch (which) {
    case Look::Pressed: return pressed_bitmap;
    case Look::Disabled: return disabled_bitmap;
    case Look::Hover: return hover_bitmap;
    case Look::Normal: break;
  }
  return normal_bitmap;
}

void CRolloverBitmapButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPixmap& picture = bitmap(look());
  if (picture.isNull()) {
    painter.fillRect(rect(), palette().color(QPalette::Window));
    return;
  }
  // The picture at its own size from the top-left corner, unscaled.
  painter.drawPixmap(0, 0, picture);
}

void CRolloverBitmapButton::enterEvent(QEnterEvent* event) {
  if (isEnabled()) {
    hover_pending = true;
    repaint();
  }
  QWidget::enterEvent(event);
}

void CRolloverBitmapButton::leaveEvent(QEvent* event) {
  hover_pending = false;
  repaint();
  QWidget::leaveEvent(event);
}

void CRolloverBitmapButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && isEnabled()) {
    pressed = true;
    repaint();
  }
  QWidget::mousePressEvent(event);
}

void CRolloverBitmapButton::mouseMoveEvent(QMouseEvent* event) {
  if (isEnabled() && !pressed && !hover_pending && rect().contains(event->position().toPoint())) {
    hover_pending = true;
    repaint();
  }
  QWidget::mouseMoveEvent(event);
}

void CRolloverBitmapButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  const bool click = pressed && rect().contains(event->position().toPoint());
  // The release ends the hover look too: the normal picture shows until
  // the mouse moves over the button again.
  pressed = false;
  hover_pending = false;
  repaint();
  if (click) emit clicked();
  QWidget::mouseReleaseEvent(event);
}

void CRolloverBitmapButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
    emit clicked();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CRolloverBitmapButton::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) {
    if (!isEnabled()) {
      pressed = false;
      hover_pending = false;
    }
    repaint();
  }
}

}  // namespace vantrel::ui
