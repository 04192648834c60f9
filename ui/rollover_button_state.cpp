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

ButtonReaction RolloverButtonState::pointer_over() {
  ButtonReaction reaction;
  if (captured_) return reaction;
  captured_ = true;
  reaction.take_capture = true;
  if (enabled_) {
    hover_pending_ = true;
    reaction.redraw = true;
  }
  return reaction;
}

ButtonReaction RolloverButtonState::pointer_moved(bool inside) {
  if (inside) return pointer_over();
  if (pressed_ || !captured_) return {};
  ButtonReaction reaction = capture_lost();
  reaction.release_capture = true;
  return reaction;
}

ButtonReaction RolloverButtonState::press() {
  if (!enabled_) return {};
  pressed_ = true;
  ButtonReaction reaction;
  reaction.redraw = true;
  return reaction;
}

ButtonReaction RolloverButtonState::release(bool inside) {
  ButtonReaction reaction;
  reaction.click = pressed_ && inside && enabled_;
  pressed_ = false;
  reaction.redraw = true;
  if (captured_) {
    captured_ = false;
    hover_pending_ = false;
    reaction.release_capture = true;
  }
  return reaction;
}

ButtonReaction RolloverButtonState::capture_lost() {
  // Without the capture the release will not come here: the press ends too.
  captured_ = false;
  hover_pending_ = false;
  pressed_ = false;
  ButtonReaction reaction;
  reaction.redraw = true;
  return reaction;
}

ButtonReaction RolloverButtonState::set_enabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled) {
    pressed_ = false;
    hover_pending_ = false;
  }
  ButtonReaction reaction;
  reaction.redraw = true;
  return reaction;
}

ButtonPicture RolloverButtonState::picture() const {
  if (!enabled_) return ButtonPicture::Disabled;
  if (hover_pending_) return ButtonPicture::Hover;
  if (pressed_) return ButtonPicture::Pressed;
  return ButtonPicture::Normal;
}

ButtonPicture RolloverButtonState::paint() {
  const ButtonPicture now = picture();
  if (now == ButtonPicture::Hover) hover_pending_ = false;
  return now;
}

}  // namespace vantrel::ui
