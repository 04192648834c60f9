// Helpers for the Qt window tests: a Qt application on the offscreen
// platform and a driver that answers modal dialogs and message boxes as a
// technician would; the toolkit-free fakes come from ui_fakes.h.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <fstream>
#include <ostream>
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/ui_fakes.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace vantrel::testing {

// The one QApplication of a test program: offscreen unless told otherwise,
// and there with windows that have no frame. Without frame sizes to go by,
// Qt guesses where a dialog goes; the program's own placement must not
// depend on such guesses, and frameless windows show where it would.
inline QApplication& qt_app() {
  static int argc = 1;
  static char name[] = "vantrel_ui_test";
  static char platform_option[] = "-platform";
  static char offscreen[] = "offscreen:configfile=" VANTREL_SOURCE_DIR "/tests/ui/offscreen.json";
  static char* argv[] = {name, nullptr, nullptr, nullptr};
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty() || platform == "offscreen") {
    argv[1] = platform_option;
    argv[2] = offscreen;
    argc = 3;
  }
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// A test fixture base that has the QApplication before any widget member.
class WidgetTest : public ::testing::Test {
 protected:
  WidgetTest() { qt_app(); }
};

// Watches for modal windows and hands each newly active one to `handler`,
// from the event loop (so the handler may open further modal windows).
// Message boxes the handler leaves open are answered with `default_answer`.
// A watchdog closes everything after `limit_ms` so that a test cannot hang.
class ModalDriver : public QObject {
 public:
  using Handler = std::function<void(QWidget*)>;

  explicit ModalDriver(Handler handler, int limit_ms = 15000) : handler_(std::move(handler)) {
    poll_.setInterval(10);
    QObject::connect(&poll_, &QTimer::timeout, this, [this] { poll(); });
    poll_.start();
    watchdog_.setSingleShot(true);
    QObject::connect(&watchdog_, &QTimer::timeout, this, [this] {
      timed_out = true;
      poll_.stop();
      while (QWidget* w = QApplication::activeModalWidget()) {
        // A question that refuses the close box is ended as if answered.
        if (!w->close()) {
          if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->done(QDialog::Rejected);
          else w->hide();
        }
      }
    });
    watchdog_.start(limit_ms);
  }

  std::vector<QString> messages;  // texts of the message boxes seen, in order
  std::vector<QString> captions;  // their captions
  std::vector<QMessageBox::Icon> icons;
  QMessageBox::StandardButton default_answer = QMessageBox::Ok;
  bool timed_out = false;

  // Runs `action` once, from the event loop, as soon as `condition` holds.
  static void when(std::function<bool()> condition, std::function<void()> action) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, condition, action] {
      if (!condition()) return;
      timer->stop();
      timer->deleteLater();
      action();
    });
    timer->start();
  }

  // Presses a message box's button.
  static void answer(QWidget* w, QMessageBox::StandardButton button) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box != nullptr && box->button(button) != nullptr) box->button(button)->click();
  }

 private:
  void poll() {
    QWidget* active = QApplication::activeModalWidget();
    if (active == last_) return;
    last_ = active;
    if (active == nullptr) return;
    QPointer<QWidget> target(active);
    if (auto* box = qobject_cast<QMessageBox*>(active)) {
      messages.push_back(box->text());
      captions.push_back(box->windowTitle());
      icons.push_back(box->icon());
    }
    QTimer::singleShot(0, this, [this, target] {
      if (!target) return;
      handler_(target);
      if (target && target->isVisible() && qobject_cast<QMessageBox*>(target.data())) {
        answer(target, default_answer);
      }
    });
  }

  Handler handler_;
  QTimer poll_;
  QTimer watchdog_;
  QPointer<QWidget> last_;
};

}  // namespace vantrel::testing
