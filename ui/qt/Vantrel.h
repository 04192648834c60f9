// The application object: sets up the look of the dialogs, builds the main
// window, gives it the installation settings, runs it, and when it has
// ended resumes the outside service if the port dialog stood it down.
//
// Also home of what every window of the program shares: the caption of its
// message boxes (the program file's name without its extension) and the F1
// help.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <string>
#include <string_view>

#include "core/serial_port.h"
#include "core/upload_sequence.h"
#include "ui/hsapi.h"
#include "ui/installer.h"

namespace vantrel::ui {

// A UTF-8 text of the shared behaviour (ui/installer.h) as a QString.
inline QString from_utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The program file's name without its extension, e.g. "Vantrel".
QString application_title();

// A modal message box with the warning icon and the application title as
// caption, in the system's colours. Returns the button pressed.
QMessageBox::StandardButton warning_box(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// The help file: beside the program, named after it, ".HLP" on Windows and
// ".html" elsewhere.
QString help_file_path();

// Opens the help file in the desktop's viewer; "Failed to launch help." when
// it is missing or cannot be opened.
void launch_help(QWidget* parent);

class CVantrelApp : public QObject, private ApplicationView {
 public:
  // `program_dir` is the folder whose Data folder holds the settings.
  CVantrelApp(PortProvider& ports, Clock& clock, ServiceControl& service, std::string program_dir);
  ~CVantrelApp() override;

  // Runs the installer from start to end. Returns false: the program ends
  // when it returns.
  bool InitInstance();

  // Set by the port dialog when the outside service accepted the stand-down.
  bool hsapi_stood_down = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void run_main_window(const InstallConfig& config) override;

  PortProvider& ports_;
  Clock& clock_;
  ServiceControl& service_;
  std::string program_dir_;
};

}  // namespace vantrel::ui
