// A button drawn entirely from four pictures: normal, pressed, disabled and
// hover. It is a window of its own class (kPictureButtonClass, which the
// dialog template names), built on the generic window procedure, not on the
// system's button class: the system's button handles the mouse and paints
// for itself (it takes the capture again on a press, and repaints itself
// after a hover), and each of those undid what this one had shown or
// decided. Here only its own handlers answer the mouse and paint messages.
//
// What it draws, when it clicks and when it takes or releases the mouse
// capture is decided by the toolkit-free `RolloverButtonState`
// (ui/rollover_button_state.h, the rules in one place): this class feeds it
// the mouse, capture and enable messages and carries out what it answers.
// The pointer's leaving comes from TrackMouseEvent (WM_MOUSELEAVE); the
// capture is held only while the left button is down. A click is posted to
// the parent as the command (the window's id, BN_CLICKED); so is the space
// key when the button has the keyboard focus. Return stays the dialog's: the
// button asks for no keys, so the dialog sends its default command.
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

  // Registers the window class in `module`, the module whose dialog
  // templates name it; before the first dialog that holds the button is
  // made. True also when it is registered already.
  static bool RegisterWindowClass(HINSTANCE module);

  // Loads the four bitmap resources in the order normal, pressed, disabled,
  // hover. Loads all four, also after a failure; true only when all loaded.
  bool LoadBitmaps(HINSTANCE module, UINT normal, UINT pressed, UINT disabled, UINT hover);

  // Takes charge of `window`, a window of the registered class (a dialog
  // made it from its template). False for any other window.
  bool Attach(HWND window);
  HWND hwnd() const { return hwnd_; }

  // The picture a paint draws now.
  Look look() const { return state_.picture(); }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
  void apply(const ButtonReaction& reaction);
  void send_command();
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
