// The installer's main window.
//
// First look: the background picture, the firmware version, the two
// description lines and the picture button "Upload HEX File". The Install
// command (the button, or Enter) runs the Connect dialog, loads the HEX file
// and starts the upload; from then on the window shows the upload look — a
// status line and a progress bar instead of the button and the description
// lines — and serves as the owner of the upload sequence, whose tick a
// 100 ms timer drives. Escape and the close box are the Cancel command.
//
// The window is 600 x 345 pixels inside its frame, the size of the
// background picture (ui/dialog_templates.h: why the inside on Linux). Its
// texts, hidden controls and font come from the main window's template there.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QTimer>
#include <string>

#include "core/install_config.h"
#include "core/upload_sequence.h"
#include "ui/dialog_templates.h"
#include "ui/hsapi.h"
#include "ui/installer.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vantrel::ui {

class CRolloverBitmapButton;

// The window's inside, in pixels: the main window's size goes to the inside
// on Linux (ui/dialog_templates.h says why).
static_assert(kMainWindowSizeGoesTo == SizedRectangle::kInside);
inline constexpr int kClientWidth = kMainWindowSize.width;    // pixels, the background picture's width
inline constexpr int kClientHeight = kMainWindowSize.height;  // pixels, the background picture's height

// Draws the window, reads its input and forwards the commands to the shared
// behaviour (ui/installer.h), which runs the Install command and the upload.
class CVantrelDlg : public QDialog, public MainWindowView {
  Q_OBJECT

 public:
  CVantrelDlg(PortProvider& ports, Clock& clock, ServiceControl& service, bool& stood_down,
              QWidget* parent = nullptr);
  ~CVantrelDlg() override;

  // Takes the paths and texts of the settings (before the window is shown).
  void set_config(const InstallConfig& config);

  // The Install command.
  void install() { behaviour_.install(); }

  // MainWindowView
  bool run_connect_dialog(PortChoice& choice) override;
  void show_upload_look() override;
  void show_box(std::string_view text) override;
  bool ask_yes_no(std::string_view question) override;
  void show_mismatch(std::uint32_t controller_type, std::uint32_t software_type) override;
  void set_status(std::string_view text) override;
  // What the status line shows (for tests; the window never reads it back).
  std::string status() const;
  void set_progress(int position) override;
  void set_progress_range(int low, int high) override;
  void start_timer() override;
  void stop_timer() override;
  void start_wake_poll() override;
  void stop_wake_poll() override;
  void end_window(WindowResult result) override;

  const InstallerWindow& behaviour() const { return behaviour_; }
  const UploadSequence& sequence() const { return behaviour_.sequence(); }
  const std::string& hex_path() const { return behaviour_.hex_path; }
  bool upload_look() const { return behaviour_.upload_look(); }
  bool timer_running() const { return timer_.isActive(); }
  CRolloverBitmapButton* install_button() const { return install_button_; }
  QLabel* version_field() const { return version_field_; }
  QLabel* date_field() const { return date_field_; }
  QLabel* status_line() const { return status_line_; }
  QProgressBar* progress_bar() const { return progress_bar_; }

 public slots:
  void accept() override;  // the Install command
  void reject() override;  // the Cancel command

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  InstallerWindow behaviour_;
  QTimer timer_;
  QTimer wake_poll_;  // not asked for with Qt's ports, which wake the upload themselves
  QPixmap background_;

  CRolloverBitmapButton* install_button_;  // control 1
  QPushButton* cancel_button_;             // control 2, hidden
  QLabel* about_text_;                     // control 1006, hidden
  QLabel* version_field_;                  // control 1002
  QLabel* date_field_;                     // control 1003, hidden
  QProgressBar* progress_bar_;             // control 1004
  QLabel* status_line_;                    // control 1008
};

}  // namespace vantrel::ui
