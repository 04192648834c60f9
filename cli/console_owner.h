// The console as the owner of upload sequences: what `vantrel-cli upload`
// shows instead of the installer window.
//
// One ConsoleOwner runs one port's UploadSequence on a 100 ms timer of the
// console's main loop (core/event_loop.h), and on a second one every
// kWakePollMs while the sequence asks for its wake poll (the fast pace on a
// Windows port); one Console draws all of them. Both
// are the same on every system; only the loop differs. On a terminal the status and a progress bar
// are redrawn on one line; otherwise (a pipe, a file) the status is printed
// as a line whenever it changes and the progress every 10 %. Messages go to
// stderr as "error: <text>" (with the port name in front when several ports
// run), except the success message, which goes to stdout.
//
// The console never waits for a person: after a NAK (message 5) or a
// time-out (message 6), and on Ctrl-C, the owner ends that port's run itself
// through the sequence's abort(); the cancel question is never asked. How
// the run ended is the sequence's outcome() (core/upload_outcome.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_loop.h"
#include "core/serial_port.h"
#include "core/upload_sequence.h"

namespace vantrel::cli {

class ConsoleOwner;

class Console {
 public:
  // `terminal`: whether stdout is a terminal; `several`: whether more than
  // one port runs, so that every line names its port.
  Console(bool terminal, bool several) : terminal_(terminal), several_(several) {}

  void add(const ConsoleOwner* owner) { owners_.push_back(owner); }
  void status_changed(const ConsoleOwner& owner);
  void progress_changed(ConsoleOwner& owner);
  enum class Line { Out, Error, Plain };  // stdout; stderr as "error: ..."; stderr as it is
  // A line, with the port name in front when several ports run.
  void say(const ConsoleOwner& owner, std::string_view text, Line kind);
  bool several() const { return several_; }
  // Ends the progress line, so that what follows starts on a line of its own.
  void finish();

 private:
  std::string prefix(const ConsoleOwner& owner) const;
  void clear_bar();
  void draw_bar();

  bool terminal_;
  bool several_;
  bool bar_shown_ = false;
  std::size_t bar_width_ = 0;  // characters of the progress line on screen
  std::vector<const ConsoleOwner*> owners_;
};

class ConsoleOwner final : public SequenceOwner {
 public:
  ConsoleOwner(std::string port_name, Console& console, EventLoop& loop);

  // The sequence this owner runs; set once, before start().
  void run(UploadSequence& sequence) { sequence_ = &sequence; }
  // Called (from the event loop, never inside a tick) once the run has ended.
  void on_end(std::function<void()> done) { on_end_ = std::move(done); }
  // Ctrl-C: cancels the run unless it has ended already.
  void interrupt();
  // Where a failure's explanation comes from (core/port_diagnosis.h): a
  // NAK or no response adds its lines below the message.
  void explain_with(PortProvider& ports) { explainer_ = &ports; }

  const std::string& port_name() const { return port_name_; }
  bool ended() const { return ended_; }
  // How this port's run ended; valid once ended.
  const UploadOutcome& outcome() const { return outcome_; }
  int exit_code() const { return outcome_.exit_code(); }
  // The last tenth of the progress printed as a line (plain output); -1 before.
  int printed_decile() const { return printed_decile_; }
  void set_printed_decile(int decile) { printed_decile_ = decile; }

  void set_status(std::string_view text) override;
  // What the console last showed.
  const std::string& status() const { return status_; }
  int progress() const { return progress_; }
  void set_progress(int position) override;
  void set_progress_range(int, int) override {}
  void show_message(MessageId id) override;
  bool ask_yes_no(std::string_view question) override;
  void start_timer() override { loop_.start_timer(timer_); }
  void stop_timer() override { loop_.stop_timer(timer_); }
  void start_wake_poll() override { loop_.start_timer(wake_poll_); }
  void stop_wake_poll() override { loop_.stop_timer(wake_poll_); }
  void show_mismatch(std::uint32_t controller_type, std::uint32_t software_type) override;
  void end_window(WindowResult result) override;

 private:
  std::string port_name_;
  Console& console_;
  EventLoop& loop_;
  UploadSequence* sequence_ = nullptr;
  PortProvider* explainer_ = nullptr;
  int timer_ = -1;
  int wake_poll_ = -1;  // the fast pace's look at a port that cannot wake the sequence
  std::function<void()> on_end_;
  std::string status_;
  int progress_ = 0;
  bool progress_shown_ = false;
  int printed_decile_ = -1;
  bool failing_ = false;  // a refusal or no answer is ending the run
  std::vector<std::string> diagnosis_;
  bool ended_ = false;
  UploadOutcome outcome_;
};

}  // namespace vantrel::cli
