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
       << (r.redraw ? " redraw" : "") << (r.click ? " click" : "") << " }";
}

}  // namespace vantrel::ui

namespace vantrel::testing {
namespace {

using ui::ButtonPicture;
using ui::ButtonReaction;

enum class Event { Over, MoveIn, MoveOut, Leave, Press, ReleaseIn, ReleaseOut, CaptureLost, Disable, Enable };

const char* event_name(Event e) {
  switch (e) {
    case Event::Over: return "pointer over";
    case Event::MoveIn: return "move inside";
    case Event::MoveOut: return "move outside";
    case Event::Leave: return "leave";
    case Event::Press: return "press";
    case Event::ReleaseIn: return "release inside";
    case Event::ReleaseOut: return "release outside";
    case Event::CaptureLost: return "capture lost";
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
    case Event::CaptureLost: return state.capture_lost();
    case Event::Disable: return state.set_enabled(false);
    case Event::Enable: return state.set_enabled(true);
  }
  return {};
}

// Reactions, short: take the capture, release it, redraw, click.
constexpr ButtonReaction kNothing{};
constexpr ButtonReaction kRedraw{false, false, true, false};
constexpr ButtonReaction kTake{true, false, false, false};
constexpr ButtonReaction kTakeRedraw{true, false, true, false};
constexpr ButtonReaction kReleaseRedraw{false, true, true, false};
constexpr ButtonReaction kReleaseRedrawClick{false, true, true, true};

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
    {"EnterThenLeave",
     {{Event::Over, kTakeRedraw, H}, {Event::MoveIn, kNothing, H}, {Event::MoveOut, kReleaseRedraw, N}}},
    {"LeaveEventLikeAMoveOff", {{Event::Over, kTakeRedraw, H}, {Event::Leave, kReleaseRedraw, N}}},
    // Wine keeps sending hit tests to the window that holds the capture: they
    // must not redraw (it spun at 400 redraws a second) nor bring the hover
    // look back over the pressed one.
    {"HitTestsWhileCapturedChangeNothing",
     {{Event::Over, kTakeRedraw, H},
      {Event::Over, kNothing, H},
      {Event::Press, kRedraw, P},
      {Event::Over, kNothing, P},
      {Event::Over, kNothing, P},
      {Event::ReleaseIn, kReleaseRedrawClick, N}}},
    {"PressAndReleaseInsideClicksOnce",
     {{Event::Over, kTakeRedraw, H},
      {Event::Press, kRedraw, P},
      {Event::ReleaseIn, kReleaseRedrawClick, N},
      {Event::CaptureLost, kRedraw, N},  // Win32 reports the release of its own capture
      {Event::Over, kTakeRedraw, H},     // the next movement over it brings the hover look back
      {Event::Press, kRedraw, P},
      {Event::ReleaseIn, kReleaseRedrawClick, N}}},
    {"PressInsideReleaseOutsideNoClick",
     {{Event::Over, kTakeRedraw, H},
      {Event::Press, kRedraw, P},
      {Event::MoveOut, kNothing, P},  // the capture stays while pressed
      {Event::Leave, kNothing, P},
      {Event::ReleaseOut, kReleaseRedraw, N}}},
    {"PressMoveOutAndBackReleaseInsideClicks",
     {{Event::Over, kTakeRedraw, H},
      {Event::Press, kRedraw, P},
      {Event::MoveOut, kNothing, P},
      {Event::MoveIn, kNothing, P},
      {Event::ReleaseIn, kReleaseRedrawClick, N}}},
    // A press begun elsewhere and dragged over the button is not a click on
    // it.
    {"ReleaseOverItAfterAPressElsewhereNoClick",
     {{Event::Over, kTakeRedraw, H}, {Event::ReleaseIn, kReleaseRedraw, N}}},
    {"ReleaseWithoutAnythingBefore", {{Event::ReleaseIn, kRedraw, N}}},
    {"DisabledShowsDisabledAndIgnoresPresses",
     {{Event::Disable, kRedraw, D},
      {Event::Over, kTake, D},  // still follows the pointer
      {Event::Press, kNothing, D},
      {Event::ReleaseIn, kReleaseRedraw, D},
      {Event::Enable, kRedraw, N}}},
    {"DisablingEndsAPressWithoutAClick",
     {{Event::Over, kTakeRedraw, H},
      {Event::Press, kRedraw, P},
      {Event::Disable, kRedraw, D},
      {Event::Enable, kRedraw, N},
      {Event::ReleaseIn, kReleaseRedraw, N}}},
    {"CaptureTakenByAnotherWindowEndsHoverAndPress",
     {{Event::Over, kTakeRedraw, H},
      {Event::CaptureLost, kRedraw, N},
      {Event::Over, kTakeRedraw, H},
      {Event::Press, kRedraw, P},
      {Event::CaptureLost, kRedraw, N},
      {Event::ReleaseIn, kRedraw, N}}},
    {"MoveOverWithoutCaptureIsAHitTest", {{Event::MoveIn, kTakeRedraw, H}, {Event::MoveOut, kReleaseRedraw, N}}},
};

class RolloverButtonStateTest : public ::testing::TestWithParam<Case> {};

TEST_P(RolloverButtonStateTest, FollowsTheRules) {
  ui::RolloverButtonState state;
  ButtonPicture on_screen = state.paint();
  ASSERT_EQ(on_screen, N);
  int clicks = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE(event_name(step.event));
    const ButtonReaction reaction = feed(state, step.event);
    EXPECT_EQ(reaction, step.reaction);
    if (reaction.redraw) on_screen = state.paint();
    EXPECT_EQ(on_screen, step.on_screen);
    clicks += reaction.click ? 1 : 0;
  }
  int expected_clicks = 0;
  for (const Step& step : GetParam().steps) expected_clicks += step.reaction.click ? 1 : 0;
  EXPECT_EQ(clicks, expected_clicks);
}

INSTANTIATE_TEST_SUITE_P(Cases, RolloverButtonStateTest, ::testing::ValuesIn(kCases),
                         [](const auto& each) { return std::string(each.param.name); });

// Between the pointer coming over and the next paint, the hover look wins
// over the pressed one; the paint that draws it uses it up, so the pressed
// look follows, and a paint for another reason (the window uncovered) after
// that shows the pressed or normal look, not the hover one again.
TEST(RolloverButtonHover, ComesBeforePressedAndIsDrawnOnce) {
  ui::RolloverButtonState state;
  state.pointer_over();
  state.press();
  EXPECT_EQ(state.picture(), H);
  EXPECT_EQ(state.paint(), H);
  EXPECT_EQ(state.paint(), P);
  state.release(true);

  state.pointer_over();
  EXPECT_EQ(state.paint(), H);
  EXPECT_EQ(state.paint(), N) << "uncovered: the hover look was drawn once";
  EXPECT_EQ(state.pointer_over(), kNothing) << "still captured: no hover until the pointer comes back";
}

TEST(RolloverButtonHover, DisabledLookComesFirst) {
  ui::RolloverButtonState state;
  state.pointer_over();
  state.set_enabled(false);
  EXPECT_EQ(state.paint(), D);
  EXPECT_FALSE(state.pressed());
  EXPECT_TRUE(state.captured());
}

}  // namespace
}  // namespace vantrel::testing
