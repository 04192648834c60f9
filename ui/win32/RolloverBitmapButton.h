// A button drawn entirely from four pictures: normal, pressed, disabled and
// hover. It takes over an existing button control of a dialog (a window
// subclass), so that its own message handlers replace the control's
// painting; everything it does not handle goes to the control as before.
//
// What it draws, when it clicks and when it takes or releases the mouse
// capture is decided by the toolkit-free `RolloverButtonState`
// (ui/rollover_button_state.h, the rules in one place): this class feeds it
// the hit tests, mouse, capture and enable messages and carries out what it
// answers. A click is posted to the parent as the command (the control's id,
// BN_CLICKED).
#pragma once

#include <windows.h>

#include "ui/rollover_button_state.h"

namespace vantrel::ui {

class CRolloverBitmapButton {
 public:
  using Look = ButtonPicture;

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
  Look look() const { return state_.picture(); }

 private:
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                       DWORD_PTR self);
  LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
  void redraw_now();
  void apply(const ButtonReaction& reaction);
  void paint();
  bool inside(LPARAM client_point) const;
  HBITMAP bitmap(Look look) const;

  HWND hwnd_ = nullptr;
  HBITMAP normal_bitmap = nullptr;
  HBITMAP pressed_bitmap = nullptr;
  HBITMAP disabled_bitmap = nullptr;
  HBITMAP hover_bitmap = nullptr;
  RolloverButtonState state_;
};

}  // namespace vantrel::ui
