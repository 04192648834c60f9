#include "ui/qt/Vantrel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QProcess>

#include "core/install_config.h"
#include "ui/qt/VantrelDlg.h"

namespace vantrel::ui {

QString application_title() {
  const QString program = QCoreApplication::applicationFilePath();
  if (program.isEmpty()) return QStringLiteral("Vantrel");
  return QFileInfo(program).completeBaseName();
}

namespace {

// The message box of the first platform: plain buttons, and a question
// without OK or Cancel that Escape and the close box cannot dismiss.
class WarningBox final : public QMessageBox {
 public:
  WarningBox(QWidget* parent, const QString& text, StandardButtons buttons)
      : QMessageBox(QMessageBox::Warning, application_title(), text, buttons, parent),
        dismissable_(buttons.testAnyFlags(QMessageBox::Ok | QMessageBox::Cancel)) {
    // Some desktop styles put icons on the standard buttons.
    for (QAbstractButton* button : this->buttons()) button->setIcon(QIcon());
    if (!dismissable_) {
      setWindowFlags((windowFlags() & ~(Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint)) |
                     Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    }
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (!dismissable_ && event->matches(QKeySequence::Cancel)) {
      event->accept();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    if (!dismissable_) {
      event->ignore();
      return;
    }
    QMessageBox::closeEvent(event);
  }

 private:
  const bool dismissable_;
};

}  // namespace

QMessageBox::StandardButton warning_box(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons) {
  WarningBox box(parent, text, buttons);
  // Message boxes keep the system's colours, not the dialogs' white.
  box.setPalette(QApplication::palette());
  if (buttons.testFlag(QMessageBox::Yes)) box.setDefaultButton(QMessageBox::Yes);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString help_file_path() {
  const QFileInfo program(QCoreApplication::applicationFilePath());
  // The Qt front end runs on Linux only (Windows has ui/win32): the page is
  // HTML beside the program.
  return program.dir().filePath(program.completeBaseName() + QStringLiteral(".html"));
}

HelpLauncher::HelpLauncher() : page_(help_file_path()), program_(QStringLiteral("xdg-open")) {}

HelpLauncher::~HelpLauncher() = default;

void HelpLauncher::launch() {
  if (!QFileInfo(page_).isFile()) {
    fail();
    return;
  }
  // The launcher's exit status is the only word on whether a viewer took
  // the page; QDesktopServices starts it detached and never hears it.
  auto* launcher = new QProcess(this);
  launcher->setStandardOutputFile(QProcess::nullDevice());
  launcher->setStandardErrorFile(QProcess::nullDevice());
  connect(launcher, &QProcess::finished, this, [this, launcher](int code, QProcess::ExitStatus status) {
    launcher->deleteLater();
    if (status == QProcess::NormalExit && code == 0) {
      emit finished(true);
    } else {
      fail();
    }
  });
  connect(launcher, &QProcess::errorOccurred, this, [this, launcher](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;  // the others end in finished() as well
    launcher->deleteLater();
    fail();
  });
  launcher->start(program_, {page_});
}

void HelpLauncher::fail() {
  warning_box(QApplication::activeModalWidget(), from_utf8(kHelpFailedText));
  emit finished(false);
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
      help_.launch();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vantrel::ui
