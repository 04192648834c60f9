#include "ui/qt/RolloverBitmapButton.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace vantrel::ui {

CRolloverBitmapButton::CRolloverBitmapButton(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);  // the picture covers the whole button
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);  // a movement over it shows the hover look also where no enter came first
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

const QPixmap& CRolloverBitmapButton::bitmap(Look which) const {
  switch (which) {
    case Look::Pressed: return pressed_bitmap;
    case Look::Disabled: return disabled_bitmap;
    case Look::Hover: return hover_bitmap;
    case Look::Normal: break;
  }
  return normal_bitmap;
}

void CRolloverBitmapButton::apply(const ButtonReaction& reaction) {
  // The capture and the watch for the pointer's leaving need nothing here:
  // Qt sends enter and leave unasked, and keeps the mouse for a widget that
  // was pressed until the release.
  if (reaction.redraw) repaint();
  if (reaction.click) emit clicked();
}

void CRolloverBitmapButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  shown_ = state_.picture();
  const QPixmap& picture = bitmap(shown_);
  if (picture.isNull()) {
    painter.fillRect(rect(), palette().color(QPalette::Window));
    return;
  }
  // The picture at its own size from the top-left corner, unscaled.
  painter.drawPixmap(0, 0, picture);
}

void CRolloverBitmapButton::enterEvent(QEnterEvent* event) {
  apply(state_.pointer_over());
  QWidget::enterEvent(event);
}

void CRolloverBitmapButton::leaveEvent(QEvent* event) {
  apply(state_.pointer_left());
  QWidget::leaveEvent(event);
}

void CRolloverBitmapButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    apply(state_.press());
  }
  QWidget::mousePressEvent(event);
}

void CRolloverBitmapButton::mouseMoveEvent(QMouseEvent* event) {
  apply(state_.pointer_moved(rect().contains(event->position().toPoint())));
  QWidget::mouseMoveEvent(event);
}

void CRolloverBitmapButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) apply(state_.release(rect().contains(event->position().toPoint())));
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
  if (event->type() == QEvent::EnabledChange) apply(state_.set_enabled(isEnabled()));
}

}  // namespace vantrel::ui
