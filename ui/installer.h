// What the installer window does, written once for every front end (Qt on
// Linux, Win32 on Windows): the Connect dialog's stand-down, listing and
// preselection; the Install command step by step; the main window's part in
// the upload; start-up with the settings and the resume at the end.
//
// A front end implements two small views (ConnectView, MainWindowView) that
// draw, read input and run modal windows, and forwards its events here:
// dialog opened / OK / Cancel for the Connect dialog; Install (picture
// button), Enter, Cancel (Escape, close box) and the timers for the main
// window. Nothing here knows a widget, a window handle or a toolkit.
//
// Ownership: an opened port goes from the PortChoice (which opened it on OK)
// to the InstallerWindow, which hands it to its UploadSequence, or holds it
// when no upload runs (after a HEX file that failed to load) until it is
// destroyed. Texts are UTF-8, apart from what the settings file and the
// system give (paths, descriptions, reasons), which are passed on as they
// come.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/hex_image.h"
#include "core/install_config.h"
#include "core/messages.h"
#include "core/serial_port.h"
#include "core/upload_sequence.h"
#include "ui/hsapi.h"

namespace vantrel::ui {

inline constexpr std::string_view kHelpFailedText = "Failed to launch help.";
inline constexpr std::string_view kMainWindowTitle = "Kessmark Installer";

// "Failed to open HEX File <path>", the path put in as text (never read as a
// format), and the system's reason below it when there is one; the words
// are core's (hex_file_message), which the CLI shows too.
std::string hex_open_failed_text(const std::string& path, const std::string& reason);
// Message 4, with what the port diagnosis found (core/port_diagnosis.h: the
// holder, a missing permission with its remedy, ...) and the system's reason
// below it.
std::string port_open_failed_text(const std::string& reason, const std::vector<std::string>& diagnosis = {});

// --- The Connect dialog --------------------------------------------------

// What the Connect dialog's behaviour needs from the dialog on screen.
class ConnectView {
 public:
  virtual ~ConnectView() = default;
  // Fills the list with `shown` in this order and selects entry `selected`
  // (-1: no selection). The view reports selections as these indices.
  virtual void show_entries(const std::vector<std::string>& shown, int selected) = 0;
  // The index of the selected entry, -1 when none is selected.
  virtual int selected_entry() const = 0;
  // A modal OK box (warning icon, program name as caption) over the dialog.
  virtual void show_box(std::string_view text) = 0;
  // Ends the dialog: true for OK.
  virtual void end_dialog(bool ok) = 0;
};

// The Connect dialog's behaviour: asks the outside service to stand down
// before any port is listed or opened, lists the ports sorted and in upper
// case, preselects the first one that opens, and on OK opens the chosen one.
//
// The list shows each name upper-cased but opens the name as the system
// reported it: on a system whose device names depend on case ("ttyUSB0")
// the upper-case form would name no device.
class PortChoice {
 public:
  // `stood_down` is the application's flag; set (never cleared) here when
  // the service accepts the stand-down.
  PortChoice(PortProvider& ports, ServiceControl& service, bool& stood_down);

  // The dialog has opened: stand-down, then list and probe.
  void dialog_opened(ConnectView& view);
  // OK (button or Enter): nothing without a selection; message 4 and the
  // dialog stays open when the port does not open; otherwise the dialog
  // ends with OK and the port waits in take_port().
  void ok(ConnectView& view);
  // Cancel (Escape, close box): ends the dialog; nothing has been opened.
  void cancel(ConnectView& view);

  // The port opened by OK; the caller owns it from then on.
  PortHandle take_port() { return std::move(port_); }
  // Its name, as the system reported it.
  const std::string& chosen_name() const { return chosen_; }

  struct Entry {
    std::string shown;  // upper case, as listed
    std::string name;   // as the system reported it, what is opened
  };
  const std::vector<Entry>& entries() const { return entries_; }
  int preselected() const { return preselected_; }

 private:
  PortProvider& ports_;
  ServiceControl& service_;
  bool& stood_down_;
  std::vector<Entry> entries_;
  int preselected_ = -1;
  PortHandle port_;
  std::string chosen_;
};

// --- The main window -----------------------------------------------------

// What the main window's behaviour needs from the window on screen.
class MainWindowView {
 public:
  virtual ~MainWindowView() = default;
  // Runs the Connect dialog modally over the window, forwarding its events
  // to `choice`. True when it ended with OK (the port is in `choice`).
  virtual bool run_connect_dialog(PortChoice& choice) = 0;
  // Hides the picture button and the about text, shows the status line and
  // the progress bar, and redraws the window at once without the
  // description lines.
  virtual void show_upload_look() = 0;
  // Modal boxes with the warning icon and the program name as caption.
  virtual void show_box(std::string_view text) = 0;
  // One of the fixed messages, with `detail` (the system's reason, when
  // there is one) below it; a front end with a string table of its own
  // takes the message's text from there.
  virtual void show_message(MessageId id, std::string_view detail) {
    std::string text(message_text(id));
    if (!detail.empty()) text.append("\n\n").append(detail);
    show_box(text);
  }
  virtual bool ask_yes_no(std::string_view question) = 0;  // true for Yes
  virtual void show_mismatch(std::uint32_t controller_type, std::uint32_t software_type) = 0;
  // The upload's status line and progress bar: shown, never read back (the
  // upload sequence keeps them).
  virtual void set_status(std::string_view text) = 0;
  virtual void set_progress(int position) = 0;
  virtual void set_progress_range(int low, int high) = 0;
  // The upload's timer: one tick every kTickPeriodMs, forwarded to tick().
  virtual void start_timer() = 0;
  virtual void stop_timer() = 0;
  // A second timer, asked for only in the fast pace on a port that cannot
  // wake the upload itself: every kWakePollMs (or the system's shortest
  // timer period, if that is longer), forwarded to wake_poll().
  virtual void start_wake_poll() = 0;
  virtual void stop_wake_poll() = 0;
  virtual void end_window(WindowResult result) = 0;
};

// The main window's behaviour: the Install command, Enter and Cancel, the
// timer, and the owner of the upload sequence.
class InstallerWindow final : private SequenceOwner {
 public:
  InstallerWindow(MainWindowView& view, PortProvider& ports, Clock& clock, ServiceControl& service,
                  bool& stood_down);
  ~InstallerWindow() override;
  InstallerWindow(const InstallerWindow&) = delete;
  InstallerWindow& operator=(const InstallerWindow&) = delete;

  // Takes the paths and texts of the settings (before the window is shown).
  void set_config(const InstallConfig& config);

  // The Install command (picture button, or Enter in the first look): runs
  // the Connect dialog, opens and loads the HEX file, starts the upload.
  // Given while the upload look is shown it does nothing: one upload per run.
  void install();
  // Enter: the Install command in the first look; during an upload it does
  // nothing, so that a stray key cannot end or restart anything.
  void enter();
  // The Cancel command (Escape, close box).
  void cancel();
  // One timer tick.
  void tick();
  // One period of the wake poll: the upload takes the steps its port allows now.
  void wake_poll();

  bool upload_look() const { return upload_look_; }
  // The description lines are painted in the first look only.
  bool paints_description() const { return !upload_look_; }
  const UploadSequence& sequence() const { return sequence_; }
  bool holds_port() const { return port_ != nullptr; }

  std::string hex_path;
  std::string install_line1;
  std::string install_line2;
  std::string version_text;
  std::string date_text;
  std::uint32_t expected_part_number = 0;
  UploadPace upload_pace = UploadPace::Faithful;  // from the settings; see upload_pace.h

 private:
  // SequenceOwner: everything goes to the view.
  void set_status(std::string_view text) override { view_.set_status(text); }
  void set_progress(int position) override { view_.set_progress(position); }
  void set_progress_range(int low, int high) override { view_.set_progress_range(low, high); }
  void show_message(MessageId id) override;
  bool ask_yes_no(std::string_view question) override { return view_.ask_yes_no(question); }
  void start_timer() override { view_.start_timer(); }
  void stop_timer() override { view_.stop_timer(); }
  void start_wake_poll() override { view_.start_wake_poll(); }
  void stop_wake_poll() override { view_.stop_wake_poll(); }
  void show_mismatch(std::uint32_t controller_type, std::uint32_t software_type) override {
    view_.show_mismatch(controller_type, software_type);
  }
  void end_window(WindowResult result) override { view_.end_window(result); }

  MainWindowView& view_;
  PortProvider& ports_;
  ServiceControl& service_;
  bool& stood_down_;
  std::unique_ptr<FirmwareImage> image_;
  UploadSequence sequence_;
  // A port held while no upload runs (after a HEX file that failed to
  // load); closed when the window goes.
  PortHandle port_;
  std::string port_name_;  // of the port the upload runs on, for the diagnosis
  bool upload_look_ = false;
};

// --- Start-up and end ----------------------------------------------------

// What start-up needs from the front end's application.
class ApplicationView {
 public:
  virtual ~ApplicationView() = default;
  // Builds the main window, gives it `config`, runs it modally until it ends.
  virtual void run_main_window(const InstallConfig& config) = 0;
};

// The whole run: reads the settings of the installation in `program_dir`,
// runs the main window with them, and afterwards asks the service to resume
// exactly when a stand-down was accepted during the run (`stood_down`).
// Returns false: the program ends when it returns.
bool run_installer(ApplicationView& app, const std::string& program_dir, ServiceControl& service,
                   const bool& stood_down);

}  // namespace vantrel::ui
