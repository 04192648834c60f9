// The picture button's rules, once for every front end: which of its four
// pictures it draws, when it gives a click, and when it takes or gives up
// the mouse capture. The Qt and the Win32 button feed it the mouse, capture
// and enable events they receive and only carry out what it answers (watch
// for the pointer leaving, take or release the capture, redraw, click);
// neither decides anything of its own.
//
// The rules:
// - The pointer over the button shows the hover picture, for as long as it
//   stays there: coming over it asks the front end to report the pointer's
//   leaving (Win32 does not say so unasked), and nothing else while it rests
//   or moves over it. Leaving it, or moving off it, shows the normal picture
//   again.
// - A press of the left button on the enabled button shows the pressed
//   picture and takes the capture, so that the release comes here wherever
//   it happens. The capture is held only while the button is held down: the
//   pointer merely passing over needs none.
// - While held, the pressed picture stays, also with the pointer off the
//   button. Releasing over the button gives exactly one click and shows the
//   hover picture (the pointer is still over it); releasing elsewhere gives
//   none and shows the normal one. A release that ends a press begun outside
//   the button gives no click. Every release gives up the capture.
// - The capture going to another window ends the press without a click (its
//   release will not come here) and the hover look with it. A capture change
//   that names the button itself is not a loss: a window system may report
//   the button's taking again a capture it already holds.
// - A disabled button draws the disabled picture and ignores presses;
//   disabling it ends a press without a click and gives up the capture.
// - Order of the looks: disabled, then pressed, then hover, then normal.
// - A redraw is asked for only when the picture changes, so that a stream of
//   movements over the button costs no painting.
#pragma once

namespace vantrel::ui {

enum class ButtonPicture { Normal, Pressed, Disabled, Hover };

const char* button_picture_name(ButtonPicture picture);

// What a front end does after an event, in this order: take or release the
// capture, watch for the pointer leaving, redraw at once, then send the
// click.
struct ButtonReaction {
  bool take_capture = false;
  bool release_capture = false;
  bool watch_leave = false;  // report the pointer's leaving as pointer_left()
  bool redraw = false;
  bool click = false;

  bool operator==(const ButtonReaction&) const = default;
};

class RolloverButtonState {
 public:
  // The pointer came over the button (Qt: enter).
  ButtonReaction pointer_over() { return pointer_moved(true); }
  // The pointer moved; `inside` tells whether it is over the button.
  ButtonReaction pointer_moved(bool inside);
  // The pointer left the button (Win32: WM_MOUSELEAVE; Qt: leave).
  ButtonReaction pointer_left() { return pointer_moved(false); }
  // The left button went down on the button.
  ButtonReaction press();
  // The left button came up, over the button or elsewhere.
  ButtonReaction release(bool inside);
  // The mouse capture changed hands; `to_this_button` when the window
  // system names the button itself as the new holder.
  ButtonReaction capture_changed(bool to_this_button);
  ButtonReaction set_enabled(bool enabled);

  // The picture a paint draws now.
  ButtonPicture picture() const;

  bool enabled() const { return enabled_; }
  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }
  bool captured() const { return captured_; }

 private:
  // Completes a reaction with a redraw when the picture changed from `before`.
  ButtonReaction redraw_if_changed(ButtonPicture before, ButtonReaction reaction) const;

  bool enabled_ = true;
  bool hovered_ = false;   // the pointer is over the button, as far as it was told
  bool pressed_ = false;   // the left button went down on it and is still held
  bool captured_ = false;  // it holds the mouse capture (only while pressed)
};

}  // namespace vantrel::ui
