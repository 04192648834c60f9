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
// caption, in the system's colours, with plain buttons (no icons, whatever
// the desktop's style). A box with neither OK nor Cancel (the Yes/No
// question) has no close box, and Escape does nothing there: it needs an
// answer. Returns the button pressed.
QMessageBox::StandardButton warning_box(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// The help file: beside the program, named after it, ".HLP" on Windows and
// ".html" elsewhere.
QString help_file_path();

// Opens the help page in the desktop's viewer. On Windows the shell opens
// it and says at once whether it could; elsewhere a launcher program
// (xdg-open) hands it to the viewer and tells by its exit status, later,
// through the event loop, so the window keeps running meanwhile.
// "Failed to launch help." is shown whenever the page cannot be opened: it
// is missing, the launcher is not installed or cannot start, or it ends
// with a failure (no viewer for the page) or is killed. A launcher still
// running when the program ends is left to its fate by Qt (killed); the
// viewer it started stays.
class HelpLauncher : public QObject {
  Q_OBJECT

 public:
  HelpLauncher();
  ~HelpLauncher() override;

  void set_page(const QString& page) { page_ = page; }
  void set_program(const QString& program) { program_ = program; }  // not used on Windows
  const QString& page() const { return page_; }

  void launch();

 signals:
  // Once per launch(): whether the page was handed over; on a failure only
  // after the message has been answered.
  void finished(bool opened);

 private:
  void fail();

  QString page_;
  QString program_;
};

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

  // What F1 opens, and how.
  HelpLauncher& help() { return help_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void run_main_window(const InstallConfig& config) override;

  PortProvider& ports_;
  Clock& clock_;
  ServiceControl& service_;
  std::string program_dir_;
  HelpLauncher help_;
};

}  // namespace vantrel::ui
