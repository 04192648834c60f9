// The picture button's rules, once for every front end: which of its four
// pictures it draws, when it gives a click, and when it takes or gives up
// the mouse capture. The Qt and the Win32 button feed it the mouse and
// enable events they receive and only carry out what it answers (draw,
// click, capture); neither decides anything of its own.
//
// The rules:
// - The pointer coming over the button (Win32: a hit test; Qt: enter, or a
//   movement over it while it does not follow the pointer) makes the button
//   follow the pointer (it takes the capture) and, when enabled, draws the
//   hover picture. The hover picture is drawn once: the paint that draws it
//   uses it up, so a press then shows the pressed picture, and any later
//   paint the normal one until the pointer comes over the button again.
// - While the button holds the capture, the pointer coming over it changes
//   nothing: a window system that keeps sending hit tests to the captured
//   window (wine does) must not make it redraw on every one of them.
// - The pointer moving off it, or leaving, without a press: the capture is
//   given up and the normal picture drawn. With a press held it keeps the
//   capture and the pressed picture.
// - A press on the enabled button shows the pressed picture. Releasing the
//   left button over the button gives exactly one click when the press began
//   on it; a release elsewhere, or one that ends a press begun outside the
//   button, gives none. Every release ends the press and gives up the
//   capture.
// - A disabled button draws the disabled picture and ignores presses (it
//   still follows the pointer); disabling it ends a press without a click.
// - Losing the capture (given up, or taken by another window) ends the hover
//   look and a press (its release would not come here) and draws the normal
//   picture.
// - Order of the looks: disabled, then a pending hover, then pressed, then
//   normal.
#pragma once

namespace vantrel::ui {

enum class ButtonPicture { Normal, Pressed, Disabled, Hover };

const char* button_picture_name(ButtonPicture picture);

// What a front end does after an event, in this order: take or release the
// capture, redraw at once, then send the click.
struct ButtonReaction {
  bool take_capture = false;
  bool release_capture = false;
  bool redraw = false;
  bool click = false;

  bool operator==(const ButtonReaction&) const = default;
};

class RolloverButtonState {
 public:
  // The pointer is over the button (Win32: WM_NCHITTEST; Qt: enter).
  ButtonReaction pointer_over();
  // The pointer moved; `inside` tells whether it is over the button.
  ButtonReaction pointer_moved(bool inside);
  // The pointer left the button (Qt: leave; the same as a move off it).
  ButtonReaction pointer_left() { return pointer_moved(false); }
  // The left button went down on the button.
  ButtonReaction press();
  // The left button came up, over the button or elsewhere.
  ButtonReaction release(bool inside);
  // The capture went (given up, or taken by another window).
  ButtonReaction capture_lost();
  ButtonReaction set_enabled(bool enabled);

  // The picture the next paint draws.
  ButtonPicture picture() const;
  // The picture to draw in a paint now; drawing the hover picture uses it up.
  ButtonPicture paint();

  bool enabled() const { return enabled_; }
  bool pressed() const { return pressed_; }
  bool captured() const { return captured_; }

 private:
  bool enabled_ = true;
  bool captured_ = false;       // the button follows the pointer (holds the mouse capture)
  bool hover_pending_ = false;  // the hover picture is to be drawn at the next paint
  bool pressed_ = false;        // the left button went down on it and is still held
};

}  // namespace vantrel::ui
