#include "cli/console_owner.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "cli/cli.h"

namespace vantrel::cli {
namespace {

constexpr int kBarWidth = 30;  // characters of the progress bar

}  // namespace

std::string Console::prefix(const ConsoleOwner& owner) const {
  return several_ ? owner.port_name() + ": " : std::string();
}

// The progress line is redrawn with a carriage return and blanks over what
// is left of the previous one, which every terminal and Windows console
// understands (no escape sequences).
void Console::clear_bar() {
  if (!bar_shown_) return;
  std::string blank(1, '\r');
  blank.append(bar_width_, ' ');
  blank += '\r';
  std::fputs(blank.c_str(), stdout);
  std::fflush(stdout);
  bar_shown_ = false;
  bar_width_ = 0;
}

void Console::draw_bar() {
  std::string line(1, '\r');
  if (!several_ && !owners_.empty()) {
    const ConsoleOwner& owner = *owners_.front();
    const int filled = std::clamp(owner.progress(), 0, 100) * kBarWidth / 100;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", std::clamp(owner.progress(), 0, 100));
    line += owner.status() + " [" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " + percent;
  } else {
    for (const ConsoleOwner* owner : owners_) {
      char percent[8];
      std::snprintf(percent, sizeof percent, "%3d%%", std::clamp(owner->progress(), 0, 100));
      if (line.size() > 1) line += "  ";
      line += owner->port_name() + " " + percent;
    }
  }
  const std::size_t width = line.size() - 1;  // without the carriage return
  if (width < bar_width_) line.append(bar_width_ - width, ' ');
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  bar_shown_ = true;
  bar_width_ = width;
}

void Console::status_changed(const ConsoleOwner& owner) {
  if (terminal_ && !several_) {
    draw_bar();
    return;
  }
  clear_bar();
  std::printf("%s%s\n", prefix(owner).c_str(), owner.status().c_str());
  std::fflush(stdout);
  if (terminal_) draw_bar();
}

void Console::progress_changed(ConsoleOwner& owner) {
  if (terminal_) {
    if (!owner.status().empty()) draw_bar();  // the first status follows at once
    return;
  }
  const int decile = std::clamp(owner.progress(), 0, 100) / 10;
  if (decile == owner.printed_decile()) return;
  owner.set_printed_decile(decile);
  std::printf("%sprogress %d%%\n", prefix(owner).c_str(), std::clamp(owner.progress(), 0, 100));
  std::fflush(stdout);
}

void Console::say(const ConsoleOwner& owner, std::string_view text, Line kind) {
  // The bar stays on screen as it was when the message came; it is drawn
  // again below the message at the next change.
  finish();
  const std::string line = (kind == Line::Error ? "error: " : "") + prefix(owner) + std::string(text) + "\n";
  std::FILE* stream = kind == Line::Out ? stdout : stderr;
  std::fputs(line.c_str(), stream);
  std::fflush(stream);
}

void Console::finish() {
  if (bar_shown_) {
    std::fputs("\n", stdout);
    std::fflush(stdout);
    bar_shown_ = false;
    bar_width_ = 0;
  }
}

ConsoleOwner::ConsoleOwner(std::string port_name, Console& console, EventLoop& loop)
    : port_name_(std::move(port_name)), console_(console), loop_(loop) {
  timer_ = loop_.add_timer(kTickPeriodMs, [this] {
    if (sequence_ && !ended_) sequence_->tick();
  });
  wake_poll_ = loop_.add_timer(kWakePollMs, [this] {
    if (sequence_ && !ended_) sequence_->wake();
  });
}

void ConsoleOwner::set_status(std::string_view text) {
  if (text == status_) return;
  status_ = std::string(text);
  console_.status_changed(*this);
}

void ConsoleOwner::set_progress(int position) {
  if (position == progress_ && progress_shown_) return;
  progress_ = position;
  progress_shown_ = true;
  console_.progress_changed(*this);
}

void ConsoleOwner::show_message(MessageId id) {
  const bool success = id == MessageId::UploadComplete;
  console_.say(*this, message_text(id), success ? Console::Line::Out : Console::Line::Error);
  if (id != MessageId::ControllerRefused && id != MessageId::NoResponse) return;  // the sequence carries on
  if (!sequence_ || failing_) return;
  failing_ = true;
  const UploadOutcome& so_far = sequence_->outcome();
  if (const auto trouble = port_trouble(so_far.kind); trouble && explainer_ != nullptr) {
    diagnosis_ = explainer_->explain(port_name_, *trouble, so_far.system_reason);
    for (const std::string& line : diagnosis_) {
      console_.say(*this, console_.several() ? line : port_name_ + ": " + line, Console::Line::Error);
    }
  }
  // When the device is gone, the system's reason says why.
  if (!so_far.system_reason.empty()) {
    console_.say(*this, console_.several() ? so_far.system_reason : port_name_ + ": " + so_far.system_reason,
                 Console::Line::Error);
  }
  // The message comes from inside a tick; the run is ended from the event
  // loop, once the sequence has finished that step.
  loop_.post([this] {
    if (!ended_ && sequence_) sequence_->abort();
  });
}

// Never asked: the console ends a run with abort().
bool ConsoleOwner::ask_yes_no(std::string_view) { return true; }

void ConsoleOwner::show_mismatch(std::uint32_t controller_type, std::uint32_t software_type) {
  char text[80];
  std::snprintf(text, sizeof text, "Controller Type=%" PRIu32 " Software Type=%" PRIu32, controller_type,
                software_type);
  console_.say(*this, text, Console::Line::Plain);
}

void ConsoleOwner::interrupt() {
  if (!ended_ && sequence_) sequence_->abort();
}

void ConsoleOwner::end_window(WindowResult) {
  if (ended_) return;
  ended_ = true;
  loop_.stop_timer(timer_);
  if (sequence_) outcome_ = sequence_->outcome();
  if (!outcome_.pass) outcome_.diagnosis = std::move(diagnosis_);
  if (on_end_) loop_.post(on_end_);
}

}  // namespace vantrel::cli
