#include "ui/qt/Vantrel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QUrl>

#include "core/install_config.h"
#include "ui/qt/VantrelDlg.h"

namespace vantrel::ui {

QString application_title() {
  const QString program = QCoreApplication::applicationFilePath();
  if (program.isEmpty()) return QStringLiteral("Vantrel");
  return QFileInfo(program).completeBaseName();
}

QMessageBox::StandardButton warning_box(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons) {
  QMessageBox box(QMessageBox::Warning, application_title(), text, buttons, parent);
  // Message boxes keep the system's colours, not the dialogs' white.
  box.setPalette(QApplication::palette());
  if (buttons.testFlag(QMessageBox::Yes)) box.setDefaultButton(QMessageBox::Yes);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString help_file_path() {
  const QFileInfo program(QCoreApplication::applicationFilePath());
#ifdef _WIN32
  const QString extension = QStringLiteral(".HLP");
#else
  const QString extension = QStringLiteral(".html");
#endif
  return program.dir().filePath(program.completeBaseName() + extension);
}

void launch_help(QWidget* parent) {
  const QString path = help_file_path();
  if (!QFileInfo(path).isFile() || !QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
    warning_box(parent, from_utf8(kHelpFailedText));
  }
}

CVantrelApp::CVantrelApp(PortProvider& ports, Clock& clock, ServiceControl& service, std::string program_dir)
    : ports_(ports), clock_(clock), service_(service), program_dir_(std::move(program_dir)) {}

CVantrelApp::~CVantrelApp() = default;

bool CVantrelApp::InitInstance() {
  // F1 anywhere in the program opens the help.
  qApp->installEventFilter(this);

  const bool result = run_installer(*this, program_dir_, service_, hsapi_stood_down);
  qApp->removeEventFilter(this);
  return result;
}

void CVantrelApp::run_main_window(const InstallConfig& config) {
  CVantrelDlg main_window(ports_, clock_, service_, hsapi_stood_down);
  main_window.set_config(config);
  main_window.exec();
}

bool CVantrelApp::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier && !key->isAutoRepeat()) {
      launch_help(QApplication::activeModalWidget());
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vantrel::ui
