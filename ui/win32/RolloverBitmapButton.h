// A button drawn entirely from four pictures: normal, pressed, disabled and
// hover. It takes over an existing button control of a dialog (a window
// subclass), so that its own message handlers replace the control's
// painting; everything it does not handle goes to the control as before.
//
// Mouse rules: over the button it captures the mouse and draws the hover
// picture once; while the left button is held down on it, the pressed
// picture; leaving it without a press releases the capture and draws the
// normal picture. Releasing the left button over it posts exactly one
// clicked command (the control's id, BN_CLICKED) to the parent; releasing
// it elsewhere posts nothing.
#pragma once

#include <windows.h>

namespace vantrel::ui {

class CRolloverBitmapButton {
 public:
  enum class Look { Normal, Pressed, Disabled, Hover };

  CRolloverBitmapButton() = default;
  ~CRolloverBitmapButton();
  CRolloverBitmapButton(const CRolloverBitmapButton&) = delete;
  CRolloverBitmapButton& operator=(const CRolloverBitmapButton&) = delete;

  // Loads the four bitmap resources in the order normal, pressed, disabled,
  // hover. Loads all four, also after a failure; true only when all loaded.
  bool LoadBitmaps(HINSTANCE module, UINT normal, UINT pressed, UINT disabled, UINT hover);

  // Takes over the button control `button`.
  bool Attach(HWND button);
  HWND hwnd() const { return hwnd_; }

  // The picture the next paint draws.
  Look look() const;

 private:
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                       DWORD_PTR self);
  LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
  void redraw_now();
  void paint();
  bool inside(LPARAM client_point) const;
  HBITMAP bitmap(Look look) const;

  HWND hwnd_ = nullptr;
  HBITMAP normal_bitmap = nullptr;
  HBITMAP pressed_bitmap = nullptr;
  HBITMAP disabled_bitmap = nullptr;
  HBITMAP hover_bitmap = nullptr;
  bool hover_pending = false;  // a hover look is to be drawn at the next paint
  bool pressed = false;        // the left button went down on it and has not been released
};

}  // namespace vantrel::ui
