#include "ui/qt/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace vantrel::ui {
namespace {

// Rounded a * b / c, as the first platform scales its layouts.
int mul_div(int a, int b, int c) {
  // The product is taken in long long so it cannot overflow int, and halves round away from zero:
  // mul_div(5, 3, 2) is (15 + 1) / 2 = 8.
  const long long product = static_cast<long long>(a) * b;
  const long long half = c / 2;
  return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

QString stand_in(const QString& family) {
  if (family == QLatin1String("Times New Roman")) return QStringLiteral("Liberation Serif");
  if (family == QLatin1String("MS Sans Serif") || family == QLatin1String("Arial")) {
    return QStringLiteral("Liberation Sans");
  }
  return family;
}

}  // namespace

QFont template_font(const QString& family, int points) {
  const QString chosen = QFontDatabase::hasFamily(family) ? family : stand_in(family);
  QFont font(chosen);
  // Points become pixels at 96 per inch: 12 pt gives 16 pixels, and 8 pt gives 768 / 72 = 10.67,
  // rounded to 11.
  font.setPixelSize(mul_div(points, kLayoutDpi, 72));
  // The hint is Serif only when the name has Serif and not Sans, as in Liberation Serif.
  font.setStyleHint(chosen.contains(QLatin1String("Serif")) && !chosen.contains(QLatin1String("Sans"))
                        ? QFont::Serif
                        : QFont::SansSerif);
  return font;
}

QFont template_font(const DialogTemplate& dialog) {
  return template_font(QString::fromUtf8(dialog.font_family.data(), static_cast<qsizetype>(dialog.font_family.size())),
                       dialog.font_points);
}

QFont main_window_font() { return template_font(kMainDialog); }
QFont small_dialog_font() {
  static_assert(kConnectDialog.font_family == kNoMatchDialog.font_family &&
                    kConnectDialog.font_points == kNoMatchDialog.font_points,
                "the small dialogs share one font");
  return template_font(kConnectDialog);
}
QFont description_font() { return template_font(QStringLiteral("Arial"), 14); }

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Halving after dividing by 26 rounds the width per letter: 364 pixels give 14, then (14 + 1) /
  // 2 = 7.
  base_x_ = (letters / 26 + 1) / 2;  // the average of the 52 letters, rounded
  base_y_ = metrics.height();
}

// 10 horizontal units at base_x 7 are 70 / 4 = 17.5, rounded to 18 pixels.
int DialogUnits::x(int units) const { return mul_div(units, base_x_, 4); }
int DialogUnits::y(int units) const { return mul_div(units, base_y_, 8); }

QRect DialogUnits::rect(int left, int top, int width, int height) const {
  return QRect(x(left), y(top), x(width), y(height));
}

QRect DialogUnits::rect(const DialogRect& units) const { return rect(units.x, units.y, units.width, units.height); }

QSize DialogUnits::size(int width, int height) const { return QSize(x(width), y(height)); }

QSize DialogUnits::size(const DialogTemplate& dialog) const { return size(dialog.width, dialog.height); }

QLabel* static_text(QWidget* parent, const QString& text, const QRect& where) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  const QFontMetrics metrics(label->font());
  // Two font heights or more count as room for wrapping.
  if (where.height() >= 2 * metrics.height()) {
    label->setWordWrap(true);
    label->setGeometry(where);
  } else {
    // The width is never narrower than the template's width, and is at least one pixel wider than
    // the text.
    label->setGeometry(where.x(), where.y(), std::max(where.width(), metrics.horizontalAdvance(text) + 1),
                       where.height());
  }
  return label;
}

void centre_over_owner(QWidget& dialog) {
  const QWidget* owner = dialog.parentWidget();
  if (owner == nullptr) return;
  owner = owner->window();
  const QRect over(owner->mapToGlobal(QPoint(0, 0)), owner->size());
  QRect placed(QPoint(0, 0), dialog.size());
  placed.moveCenter(over.center());
  if (const QScreen* screen = owner->screen()) {
    const QRect room = screen->availableGeometry();
    // Right and bottom are pulled in first, then left and top, so a dialog larger than the
    // screen's free area keeps its top-left corner on screen.
    placed.moveRight(std::min(placed.right(), room.right()));
    placed.moveBottom(std::min(placed.bottom(), room.bottom()));
    placed.moveLeft(std::max(placed.left(), room.left()));
    placed.moveTop(std::max(placed.top(), room.top()));
  }
  dialog.setGeometry(placed);
}

void apply_dialog_colours(QWidget& dialog) {
  QPalette palette = dialog.palette();
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::WindowText, Qt::black);
  dialog.setPalette(palette);
  dialog.setAutoFillBackground(true);
}

}  // namespace vantrel::ui
