// The look of the installer's dialogs: their fonts, their colours, and the
// conversion of dialog units into pixels.
//
// The dialogs are laid out in dialog units, which scale with the dialog's
// font as on the installer's first platform: a horizontal unit is a quarter
// of the font's average character width (the width of the 52 letters A-Z
// a-z divided by 52, rounded), a vertical unit an eighth of the font's
// height. Point sizes are turned into pixels at 96 pixels per inch, so a
// layout comes out the same size whatever the screen reports.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

#include "ui/dialog_templates.h"

class QLabel;
class QWidget;

namespace vantrel::ui {

inline constexpr int kLayoutDpi = 96;  // pixels per inch that point sizes are converted at

// A font by its first-platform family name, or its metric-compatible
// stand-in when that family is not installed ("Times New Roman" -> "Liberation
// Serif", "MS Sans Serif" and "Arial" -> "Liberation Sans").
QFont template_font(const QString& family, int points);
// The font that a dialog template names.
QFont template_font(const DialogTemplate& dialog);

// The main window's font, as its template names it ("Times New Roman" 12 pt).
QFont main_window_font();
// The font of the small dialogs, as their templates name it ("MS Sans Serif"
// 8 pt).
QFont small_dialog_font();
// The font of the main window's description lines: "Arial" 14 pt.
QFont description_font();

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int base_x() const { return base_x_; }  // pixels per 4 horizontal units
  int base_y() const { return base_y_; }  // pixels per 8 vertical units

  int x(int units) const;
  int y(int units) const;
  QRect rect(int x, int y, int width, int height) const;
  QRect rect(const DialogRect& units) const;
  QSize size(int width, int height) const;
  QSize size(const DialogTemplate& dialog) const;  // the template's size

 private:
  int base_x_;
  int base_y_;
};

// A static text of a dialog template at `where`. A text given room for
// several lines wraps at word boundaries; a one-line text that does not fit
// its width in the stand-in font is widened to show in full.
QLabel* static_text(QWidget* parent, const QString& text, const QRect& where);

// Centres a dialog over the window that owns it, kept on that window's
// screen. The first platform centres the outer frames; with frames alike on
// both windows that is the same as centring the insides, which needs no
// guess about the frame sizes (a window manager may tell them late or never).
// Called as the dialog is shown, before it reaches the screen.
void centre_over_owner(QWidget& dialog);

// Gives a dialog the installer's dialog colours: white background, black
// text, white read-only fields. Message boxes are not given them and keep
// the system's colours.
void apply_dialog_colours(QWidget& dialog);

}  // namespace vantrel::ui
