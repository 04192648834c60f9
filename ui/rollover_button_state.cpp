#include "ui/rollover_button_state.h"

namespace vantrel::ui {

const char* button_picture_name(ButtonPicture picture) {
  switch (picture) {
    case ButtonPicture::Normal: return "normal";
    case ButtonPicture::Pressed: return "pressed";
    case ButtonPicture::Disabled: return "disabled";
    case ButtonPicture::Hover: return "hover";
  }
  return "?";
}

ButtonReaction RolloverButtonState::redraw_if_changed(ButtonPicture before, ButtonReaction reaction) const {
  reaction.redraw = picture() != before;
  return reaction;
}

ButtonReaction RolloverButtonState::pointer_moved(bool inside) {
  if (inside == hovered_) return {};
  const ButtonPicture before = picture();
  hovered_ = inside;
  ButtonReaction reaction;
  reaction.watch_leave = inside;
  return redraw_if_changed(before, reaction);
}

ButtonReaction RolloverButtonState::press() {
  if (!enabled_ || pressed_) return {};
  const ButtonPicture before = picture();
  ButtonReaction reaction;
  // A press comes with the pointer over the button, also where no movement
  // came first (a window shown under a resting pointer).
  if (!hovered_) {
    hovered_ = true;
    reaction.watch_leave = true;
  }
  pressed_ = true;
  if (!captured_) {
    captured_ = true;
    reaction.take_capture = true;
  }
  return redraw_if_changed(before, reaction);
}

ButtonReaction RolloverButtonState::release(bool inside) {
  const ButtonPicture before = picture();
  ButtonReaction reaction;
  reaction.click = pressed_ && inside && enabled_;
  pressed_ = false;
  if (captured_) {
    captured_ = false;
    reaction.release_capture = true;
  }
  // While the capture was held, the pointer's leaving may have gone
  // unreported; it is watched for again once the capture is given up.
  reaction.watch_leave = inside && (!hovered_ || reaction.release_capture);
  hovered_ = inside;
  return redraw_if_changed(before, reaction);
}

ButtonReaction RolloverButtonState::capture_changed(bool to_this_button) {
  if (to_this_button || !captured_) return {};
  // Another window has the mouse: the release will not come here, and where
  // the pointer is will be known from the next movement.
  const ButtonPicture before = picture();
  captured_ = false;
  pressed_ = false;
  hovered_ = false;
  return redraw_if_changed(before, {});
}

ButtonReaction RolloverButtonState::set_enabled(bool enabled) {
  const ButtonPicture before = picture();
  enabled_ = enabled;
  ButtonReaction reaction;
  if (!enabled) {
    pressed_ = false;
    if (captured_) {
      captured_ = false;
      reaction.release_capture = true;
    }
  }
  return redraw_if_changed(before, reaction);
}

ButtonPicture RolloverButtonState::picture() const {
  if (!enabled_) return ButtonPicture::Disabled;
  if (pressed_) return ButtonPicture::Pressed;
  if (hovered_) return ButtonPicture::Hover;
  return ButtonPicture::Normal;
}

}  // namespace vantrel::ui
