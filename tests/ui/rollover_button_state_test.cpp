// The picture button's rules, as both front ends follow them: each case is a
// series of events with, after each, what the button must do and the picture
// then on screen (a redraw paints at once, as both front ends do).
#include "ui/rollover_button_state.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vantrel::ui {

void PrintTo(ButtonPicture picture, std::ostream* out) { *out << button_picture_name(picture); }

void PrintTo(const ButtonReaction& r, std::ostream* out) {
  *out << "{" << (r.take_capture ? " take" : "") << (r.release_capture ? " release" : "")
       << (r.watch_leave ? " watch" : "") << (r.redraw ? " redraw" : "") << (r.click ? " click" : "") << " }";
}

}  // namespace vantrel::ui

namespace vantrel::testing {
namespace {

using ui::ButtonPicture;
using ui::ButtonReaction;

enum class Event {
  Over,
  MoveIn,
  MoveOut,
  Leave,
  Press,
  ReleaseIn,
  ReleaseOut,
  CaptureToOther,
  CaptureToSelf,
  Disable,
  Enable
};

const char* event_name(Event e) {
  switch (e) {
    case Event::Over: return "pointer over";
    case Event::MoveIn: return "move inside";
    case Event::MoveOut: return "move outside";
    case Event::Leave: return "leave";
    case Event::Press: return "press";
    case Event::ReleaseIn: return "release inside";
    case Event::ReleaseOut: return "release outside";
    case Event::CaptureToOther: return "capture to another window";
    case Event::CaptureToSelf: return "capture to the button itself";
    case Event::Disable: return "disable";
    case Event::Enable: return "enable";
  }
  return "?";
}

ButtonReaction feed(ui::RolloverButtonState& state, Event e) {
  switch (e) {
    case Event::Over: return state.pointer_over();
    case Event::MoveIn: return state.pointer_moved(true);
    case Event::MoveOut: return state.pointer_moved(false);
    case Event::Leave: return state.pointer_left();
    case Event::Press: return state.press();
    case Event::ReleaseIn: return state.release(true);
    case Event::ReleaseOut: return state.release(false);
    case Event::CaptureToOther: return state.capture_changed(false);
    case Event::CaptureToSelf: return state.capture_changed(true);
    case Event::Disable: return state.set_enabled(false);
    case Event::Enable: return state.set_enabled(true);
  }
  return {};
}

// Reactions, short.
constexpr ButtonReaction kNothing{};
constexpr ButtonReaction kRedraw{.redraw = true};
constexpr ButtonReaction kWatch{.watch_leave = true};
constexpr ButtonReaction kWatchRedraw{.watch_leave = true, .redraw = true};
constexpr ButtonReaction kTakeRedraw{.take_capture = true, .redraw = true};
constexpr ButtonReaction kTakeWatchRedraw{.take_capture = true, .watch_leave = true, .redraw = true};
constexpr ButtonReaction kReleaseRedraw{.release_capture = true, .redraw = true};
// A release over the button: the click, and the leave watched for again.
constexpr ButtonReaction kReleaseClick{.release_capture = true, .watch_leave = true, .redraw = true, .click = true};

struct Step {
  Event event;
  ButtonReaction reaction;
  ButtonPicture on_screen;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

constexpr auto N = ButtonPicture::Normal;
constexpr auto P = ButtonPicture::Pressed;
constexpr auto D = ButtonPicture::Disabled;
constexpr auto H = ButtonPicture::Hover;

const Case kCases[] = {
    // Hover and leave.
    {"HoverShowsAndStaysWhileThePointerIsOver",
     {{Event::Over, kWatchRedraw, H},
      {Event::MoveIn, kNothing, H},
      {Event::MoveIn, kNothing, H},
      {Event::Over, kNothing, H},
      {Event::Leave, kRedraw, N}}},
    {"MovingOffIsLeaving",
     {{Event::MoveIn, kWatchRedraw, H},
      {Event::MoveOut, kRedraw, N},
      {Event::MoveOut, kNothing, N},
      {Event::Leave, kNothing, N}}},
    {"EachComingOverWatchesForTheLeaveAgain",
     {{Event::Over, kWatchRedraw, H},
      {Event::Leave, kRedraw, N},
      {Event::MoveIn, kWatchRedraw, H},
      {Event::MoveOut, kRedraw, N}}},
    {"LeaveWithoutComingOverChangesNothing", {{Event::Leave, kNothing, N}, {Event::MoveOut, kNothing, N}}},
    // Clicks.
    {"PressAndReleaseInsideClicksOnceAndHoverComesBack",
     {{Event::Over, kWatchRedraw, H},
      {Event::Press, kTakeRedraw, P},
      {Event::MoveIn, kNothing, P},
      {Event::ReleaseIn, kReleaseClick, H},
      {Event::CaptureToOther, kNothing, H},  // Win32 reports the release of its own capture
      {Event::Press, kTakeRedraw, P},
      {Event::ReleaseIn, kReleaseClick, H},
      {Event::Leave, kRedraw, N}}},
    // Wine reports a capture taken again by the window that holds it, naming
    // that window: the press goes on.
    {"CaptureChangeToTheButtonItselfKeepsThePress",
     {{Event::Over, kWatchRedraw, H},
      {Event::Press, kTakeRedraw, P},
      {Event::CaptureToSelf, kNothing, P},
      {Event::ReleaseIn, kReleaseClick, H}}},
    {"PressWithoutAMovementFirstIsOverTheButton",
     {{Event::Press, kTakeWatchRedraw, P}, {Event::ReleaseIn, kReleaseClick, H}, {Event::Leave, kRedraw, N}}},
    {"ASecondPressWhileHeldChangesNothing",
     {{Event::Over, kWatchRedraw, H},
      {Event::Press, kTakeRedraw, P},
      {Event::Press, kNothing, P},
      {Event::ReleaseIn, kReleaseClick, H}}},
    {"PressInsideReleaseOutsideNoClick",
     {{Event::Over, kWatchRedraw, H},
      {Event::Press, kTakeRedraw, P},
      {Event::MoveOut, kNothing, P},  // held: the pressed look and the capture stay
      {Event::Leave, kNothing, P},
      {Event::ReleaseOut, kReleaseRedraw, N}}},
    {"PressMoveOutAndBackReleaseInsideClicks",
     {{Event::Over, kWatchRedraw, H},
      {Event::Press, kTakeRedraw, P},
      {Event::MoveOut, kNothing, P},
      {Event::MoveIn, kWatch, P},
      {Event::ReleaseIn, kReleaseClick, H}}},
    // A press begun elsewhere and released over the button is not a click on
    // it.
    {"ReleaseOverItAfterAPressElsewhereNoClick",
     {{Event::Over, kWatchRedraw, H}, {Event::ReleaseIn, kNothing, H}, {Event::ReleaseOut, kRedraw, N}}},
    {"ReleaseWithoutAnythingBefore", {{Event::ReleaseOut, kNothing, N}, {Event::ReleaseIn, kWatchRedraw, H}}},
    // Capture taken by another window.
    {"CaptureToAnotherWindowEndsThePressWithoutAClick",
     {{Event::Over, kWatchRedraw, H},
      {Event::Press, kTakeRedraw, P},
      {Event::CaptureToOther, kRedraw, N},
      {Event::ReleaseIn, kWatchRedraw, H},  // no click: the press had ended
      {Event::Press, kTakeRedraw, P},
      {Event::CaptureToSelf, kNothing, P},
      {Event::CaptureToOther, kRedraw, N},
      {Event::ReleaseOut, kNothing, N}}},
    {"CaptureChangesWithoutAPressChangeNothing",
     {{Event::Over, kWatchRedraw, H}, {Event::CaptureToOther, kNothing, H}, {Event::CaptureToSelf, kNothing, H}}},
    // Enabling.
    {"DisabledShowsDisabledAndIgnoresPresses",
     {{Event::Disable, kRedraw, D},
      {Event::Over, kWatch, D},  // it still knows where the pointer is
      {Event::Press, kNothing, D},
      {Event::ReleaseIn, kNothing, D},
      {Event::Enable, kRedraw, H},
      {Event::Leave, kRedraw, N}}},
    {"DisablingEndsAPressWithoutAClick",
     {{Event::Over, kWatchRedraw, H},
      {Event::Press, kTakeRedraw, P},
      {Event::Disable, kReleaseRedraw, D},
      {Event::Enable, kRedraw, H},
      {Event::ReleaseIn, kNothing, H}}},
    {"EnablingAnEnabledButtonAsksNothing", {{Event::Enable, kNothing, N}, {Event::Disable, kRedraw, D}}},
};

class RolloverButtonStateTest : public ::testing::TestWithParam<Case> {};

TEST_P(RolloverButtonStateTest, FollowsTheRules) {
  ui::RolloverButtonState state;
  ButtonPicture on_screen = state.picture();
  ASSERT_EQ(on_screen, N);
  int clicks = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE(event_name(step.event));
    const ButtonReaction reaction = feed(state, step.event);
    EXPECT_EQ(reaction, step.reaction);
    if (reaction.redraw) on_screen = state.picture();
    EXPECT_EQ(on_screen, step.on_screen);
    // Without a redraw the screen must still show what a paint would draw.
    EXPECT_EQ(state.picture(), on_screen) << "a change of look without a redraw";
    EXPECT_EQ(state.captured(), state.pressed()) << "the capture is held exactly while pressed";
    clicks += reaction.click ? 1 : 0;
  }
  int expected_clicks = 0;
  for (const Step& step : GetParam().steps) expected_clicks += step.reaction.click ? 1 : 0;
  EXPECT_EQ(clicks, expected_clicks);
}

INSTANTIATE_TEST_SUITE_P(Cases, RolloverButtonStateTest, ::testing::ValuesIn(kCases),
                         [](const auto& each) { return std::string(each.param.name); });

// A window system that keeps reporting the resting pointer (wine sent a hit
// test every 10 ms) must cost no work: only the first report asks for
// anything, and the hover look outlasts them all.
TEST(RolloverButtonHover, AStreamOfReportsOverTheButtonAsksForNothing) {
  ui::RolloverButtonState state;
  EXPECT_EQ(state.pointer_over(), kWatchRedraw);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(state.pointer_over(), kNothing) << "report " << i;
    ASSERT_EQ(state.pointer_moved(true), kNothing) << "move " << i;
  }
  EXPECT_EQ(state.picture(), H);
  EXPECT_FALSE(state.captured()) << "no capture for a pointer merely over the button";
}

TEST(RolloverButtonLooks, DisabledComesBeforePressedBeforeHover) {
  ui::RolloverButtonState state;
  state.pointer_over();
  state.press();
  EXPECT_EQ(state.picture(), P);
  state.set_enabled(false);
  EXPECT_EQ(state.picture(), D);
  EXPECT_FALSE(state.pressed());
  EXPECT_FALSE(state.captured());
  EXPECT_TRUE(state.hovered());
}

}  // namespace
}  // namespace vantrel::testing
