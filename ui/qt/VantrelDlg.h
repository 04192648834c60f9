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
// background picture.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QTimer>
#include <memory>
#include <string>

#include "core/hex_image.h"
#include "core/install_config.h"
#include "core/upload_sequence.h"
#include "ui/hsapi.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vantrel::ui {

class CRolloverBitmapButton;

inline constexpr int kClientWidth = 600;   // pixels, the background picture's width
inline constexpr int kClientHeight = 345;  // pixels, the background picture's height

class CVantrelDlg : public QDialog, public SequenceOwner {
  Q_OBJECT

 public:
  CVantrelDlg(PortProvider& ports, Clock& clock, ServiceControl& service, bool& stood_down,
              QWidget* parent = nullptr);
  ~CVantrelDlg() override;

  // Takes the paths and texts of the settings (before the window is shown).
  void set_config(const InstallConfig& config);

  // The Install command.
  void install();

  // SequenceOwner
  void set_status(std::string_view text) override;
  std::string status() const override;
  int progress() const override;
  void set_progress(int position) override;
  void set_progress_range(int low, int high) override;
  void show_message(MessageId id) override;
  bool ask_yes_no(std::string_view question) override;
  void start_timer() override;
  void stop_timer() override;
  void show_mismatch(std::uint32_t controller_type, std::uint32_t software_type) override;
  void end_window(WindowResult result) override;

  const UploadSequence& sequence() const { return sequence_; }
  bool upload_look() const { return upload_look_; }
  bool timer_running() const { return timer_.isActive(); }
  CRolloverBitmapButton* install_button() const { return install_button_; }
  QLabel* version_field() const { return version_field_; }
  QLabel* date_field() const { return date_field_; }
  QLabel* status_line() const { return status_line_; }
  QProgressBar* progress_bar() const { return progress_bar_; }

  std::string hex_path;
  std::string install_line1;
  std::string install_line2;
  std::string version_text;
  std::string date_text;
  std::uint32_t expected_part_number = 0;

 public slots:
  void accept() override;  // the Install command
  void reject() override;  // the Cancel command

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void show_upload_look();
  // A port that is held while no upload runs (after a HEX file that failed
  // to load); closed when the window goes.
  PortHandle port_;

  PortProvider& ports_;
  ServiceControl& service_;
  bool& stood_down_;
  std::unique_ptr<FirmwareImage> image_;
  UploadSequence sequence_;
  QTimer timer_;
  QPixmap background_;
  QPixmap icon_;
  bool upload_look_ = false;

  CRolloverBitmapButton* install_button_;  // control 1
  QPushButton* cancel_button_;             // control 2, hidden
  QLabel* about_text_;                     // control 1006, hidden
  QLabel* version_field_;                  // control 1002
  QLabel* date_field_;                     // control 1003, hidden
  QProgressBar* progress_bar_;             // control 1004
  QLabel* status_line_;                    // control 1008
};

}  // namespace vantrel::ui
