/*
 * Implements the toolkit-free behaviour of the Connect dialog, the installer's main window and the
 * whole program run. PortChoice asks the service to stand down, then lists and probes ports when
 * the dialog opens, and opens the selected port on OK. InstallerWindow::install runs that dialog,
 * takes the opened port, loads the HEX image and hands port and image to its UploadSequence, whose
 * callbacks it forwards to the view. The stood_down flag that PortChoice sets is what
 * run_installer reads after the main window ends, to decide whether to ask the service to resume.
 */
#include "ui/installer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/hex_file.h"
#include "core/messages.h"
#include "platform/debug_output.h"

namespace vantrel::ui {

std::string hex_open_failed_text(const std::string& path, const std::string& reason) {
  // Goes through core's HEX message, so the words match what the CLI shows for the same failure.
  return hex_file_message(path, HexLoadResult::open_failure(reason)).box_text();
}

std::string port_open_failed_text(const std::string& reason, const std::vector<std::string>& diagnosis) {
  std::string text(message_text(MessageId::PortOpenFailed));
  // With a diagnosis {"A","B"} and reason "R" the result is message 4, a blank line, then "A",
  // "B", "R" on their own lines; with neither, message 4 alone.
  if (reason.empty() && diagnosis.empty()) return text;
  text += "\n";
  for (const std::string& line : diagnosis) text += "\n" + line;
  if (!reason.empty()) text += "\n" + reason;
  return text;
}

// --- PortChoice ----------------------------------------------------------

PortChoice::PortChoice(PortProvider& ports, ServiceControl& service, bool& stood_down)
    : ports_(ports), service_(service), stood_down_(stood_down) {}

void PortChoice::dialog_opened(ConnectView& view) {
  // Nothing is listed or opened before the service has been asked to stand down.
  if (request_stand_down(service_)) stood_down_ = true;

  // Reopening the dialog lists the ports afresh instead of adding them a second time.
  entries_.clear();
  preselected_ = -1;
  std::string first_openable;
  bool found = false;
  for (const std::string& name : ports_.list_serial_ports()) {
    std::string shown = name;
    std::transform(shown.begin(), shown.end(), shown.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Sorted as a sorted list box keeps them: a new entry goes after equal ones.
    const auto at = std::upper_bound(entries_.begin(), entries_.end(), shown,
                                     [](const std::string& s, const Entry& e) { return s < e.shown; });
    entries_.insert(at, Entry{std::move(shown), name});
    // The short-circuit stops probing after the first port that opens, so that port is the first
    // in the system's order, not in sorted order.
    if (!found && ports_.probe_port(name)) {
      first_openable = name;
      found = true;
    }
  }
  // The preselection must be an index into the sorted list, so the remembered name is looked up
  // again after sorting.
  if (found) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].name == first_openable) {
        preselected_ = static_cast<int>(i);
        break;
      }
    }
  }

  std::vector<std::string> shown;
  shown.reserve(entries_.size());
  for (const Entry& e : entries_) shown.push_back(e.shown);
  view.show_entries(shown, preselected_);
}

void PortChoice::ok(ConnectView& view) {
  const int selected = view.selected_entry();
  // An index of -1 or beyond the list leaves the dialog open with nothing opened.
  if (selected < 0 || selected >= static_cast<int>(entries_.size())) return;
  const std::string& name = entries_[static_cast<std::size_t>(selected)].name;
  OpenResult opened = ports_.open_port(name);
  if (!opened.port) {
    view.show_box(port_open_failed_text(opened.reason, opened.diagnosis));
    return;
  }
  // Another program has the port open too: said before the upload starts.
  for (const std::string& line : opened.diagnosis) {
    // Each diagnosis line gets its own box, prefixed with the upper-case name the user picked.
    view.show_box(entries_[static_cast<std::size_t>(selected)].shown + ": " + line);
  }
  port_ = std::move(opened.port);
  chosen_ = name;
  view.end_dialog(true);
}

void PortChoice::cancel(ConnectView& view) { view.end_dialog(false); }

// --- InstallerWindow -----------------------------------------------------

InstallerWindow::InstallerWindow(MainWindowView& view, PortProvider& ports, Clock& clock,
                                 ServiceControl& service, bool& stood_down)
    : view_(view),
      ports_(ports),
      service_(service),
      stood_down_(stood_down),
      image_(std::make_unique<FirmwareImage>()),
      sequence_(*this, clock) {
  // A diagnostic build traces every data block to the debugger output.
  if (TraceSink trace = make_trace_sink(false)) sequence_.set_trace(std::move(trace));
}

InstallerWindow::~InstallerWindow() = default;

void InstallerWindow::set_config(const InstallConfig& config) {
  hex_path = config.hex_path;
  install_line1 = config.install_line1;
  install_line2 = config.install_line2;
  version_text = config.hex_file_version;
  date_text = config.hex_file_date;
  expected_part_number = config.expected_part_number;
  upload_pace = config.upload_pace;
}

void InstallerWindow::install() {
  if (upload_look_) return;  // one upload per run of the window

  PortHandle port;
  {
    PortChoice choice(ports_, service_, stood_down_);
    if (!view_.run_connect_dialog(choice)) return;
    port = choice.take_port();
    port_name_ = choice.chosen_name();
  }
  // Guards against an empty handle even after the dialog ended with OK.
  if (!port) return;

  std::string reason;
  std::FILE* file = open_hex_file(hex_path, &reason);
  if (file == nullptr) {
    // No upload will own the port, so it is closed here rather than held.
    close_port(port);
    view_.show_box(hex_open_failed_text(hex_path, reason));
    return;
  }

  // Set before loading: a failed load leaves the window in the upload look, so install() and Enter
  // do nothing more.
  upload_look_ = true;
  view_.show_upload_look();
  image_->extent = 0;
  view_.set_status(kStatusPreparing);

  // The part number left by load_hex_image is kept only when the load succeeds.
  std::uint32_t part_number = expected_part_number;
  const HexLoadResult loaded = load_hex_image(file, *image_, kImageCapacity, part_number);
  std::fclose(file);
  if (!loaded) {
    // The window keeps the upload look with nothing running; Cancel closes it.
    port_ = std::move(port);
    view_.show_box(hex_file_message(hex_path, loaded).box_text());
    return;
  }
  expected_part_number = part_number;
  find_upload_extent(*image_);
  if (image_->extent == 0) {
    // Progress would divide by the extent, and nothing would end the upload.
    port_ = std::move(port);
    view_.show_box(hex_no_end_block_message(hex_path).box_text());
    return;
  }
  sequence_.set_pace(upload_pace);
  sequence_.attach(std::move(port), *image_, expected_part_number);
  sequence_.start();
}

void InstallerWindow::enter() {
  if (!upload_look_) install();
}

void InstallerWindow::show_message(MessageId id) {
  // Who or what may have taken the line (core/port_diagnosis.h), with the
  // system's reason below it when the device went away (adapter pulled, line
  // hung up), as with message 4.
  const std::string reason(sequence_.message_detail(id));
  std::string detail;
  // A non-empty reason means the device went away, whichever message it is; otherwise the message
  // picks no response or refusal.
  if (id == MessageId::NoResponse || id == MessageId::ControllerRefused) {
    const PortTrouble trouble = !reason.empty()                 ? PortTrouble::Vanished
                                : id == MessageId::NoResponse ? PortTrouble::NoResponse
                                                              : PortTrouble::Refused;
    for (const std::string& line : ports_.explain(port_name_, trouble, reason)) detail += line + "\n";
  }
  detail += reason;
  // Removes the newline left after the last diagnosis line when the system gave no reason.
  if (!detail.empty() && detail.back() == '\n') detail.pop_back();
  view_.show_message(id, detail);
}

void InstallerWindow::cancel() { sequence_.cancel(); }

void InstallerWindow::tick() { sequence_.tick(); }

void InstallerWindow::wake_poll() { sequence_.wake(); }

// --- Start-up ------------------------------------------------------------

bool run_installer(ApplicationView& app, const std::string& program_dir, ServiceControl& service,
                   const bool& stood_down) {
  app.run_main_window(load_install_config(program_dir));
  // Resumes only when a stand-down was accepted during the run.
  if (stood_down) request_resume(service);
  return false;
}

}  // namespace vantrel::ui
