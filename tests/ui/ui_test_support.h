// Helpers for the window tests: a Qt application on the offscreen
// platform, fakes for the port list and the outside service, a driver that
// answers modal dialogs and message boxes as a technician would, and a
// throw-away installation folder.
#pragma once

#include <QAbstractButton>
#include <QApplication>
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

#include "tests/support/hex_text.h"
#include "tests/support/sequence_fakes.h"
#include "ui/hsapi.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace vantrel::testing {

// The one QApplication of a test program (offscreen unless told otherwise).
inline QApplication& qt_app() {
  static int argc = 1;
  static char name[] = "vantrel_ui_test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// A test fixture base that has the QApplication before any widget member.
class WidgetTest : public ::testing::Test {
 protected:
  WidgetTest() { qt_app(); }
};

// A shared record of what happened, in order, across the fakes.
using EventLog = std::vector<std::string>;

// Ports by name: openable or not (with the system's reason).
class FakePortProvider final : public PortProvider {
 public:
  explicit FakePortProvider(EventLog* log = nullptr) : log_(log) {}

  struct Entry {
    std::string name;
    bool openable = true;
    std::string reason = "Permission denied";
  };
  std::vector<Entry> ports;
  std::shared_ptr<Wire> wire = std::make_shared<Wire>();  // behind every port opened
  std::vector<std::string> opened;                        // names given to open_port

  std::vector<std::string> list_serial_ports() override {
    note("list");
    std::vector<std::string> names;
    for (const Entry& e : ports) names.push_back(e.name);
    return names;
  }
  OpenResult open_port(const std::string& name) override {
    note("open " + name);
    opened.push_back(name);
    const Entry* e = find(name);
    if (e == nullptr) return {nullptr, "No such file or directory"};
    if (!e->openable) return {nullptr, e->reason};
    wire->closed = false;
    return {std::make_unique<FakePort>(wire), {}};
  }
  bool probe_port(const std::string& name) override {
    note("probe " + name);
    const Entry* e = find(name);
    return e != nullptr && e->openable;
  }

 private:
  const Entry* find(const std::string& name) const {
    for (const Entry& e : ports) {
      if (e.name == name) return &e;
    }
    return nullptr;
  }
  void note(const std::string& what) {
    if (log_) log_->push_back(what);
  }
  EventLog* log_;
};

// The outside service, with a result per call.
class FakeService final : public ui::ServiceControl {
 public:
  explicit FakeService(EventLog* log = nullptr) : log_(log) {}

  std::int32_t result101 = ui::kServiceOk;
  std::int32_t result107 = ui::kServiceOk;
  std::uint32_t status107 = ui::kServiceRunning;
  std::int32_t result109 = ui::kServiceOk;
  std::vector<std::string> calls;

  std::int32_t call101() override {
    note("101");
    return result101;
  }
  std::int32_t call107(std::int32_t which, std::uint32_t* status) override {
    note("107(" + std::to_string(which) + ")");
    *status = status107;
    return result107;
  }
  std::int32_t call109(std::int32_t resume, std::int32_t reserved) override {
    note("109(" + std::to_string(resume) + "," + std::to_string(reserved) + ")");
    return result109;
  }

 private:
  void note(const std::string& what) {
    calls.push_back(what);
    if (log_) log_->push_back(what);
  }
  EventLog* log_;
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
      while (QWidget* w = QApplication::activeModalWidget()) w->close();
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

// An installation folder: program_dir/Data/Vantrel.ini and a HEX file.
struct InstallFolder {
  QTemporaryDir dir;

  std::string path() const { return dir.path().toStdString(); }

  void write(const std::string& relative, const std::string& text) const {
    QDir(dir.path()).mkpath(QFileInfo(dir.path() + "/" + QString::fromStdString(relative)).path());
    std::ofstream(path() + "/" + relative, std::ios::binary) << text;
  }
  void settings(const std::string& hex_name, const std::string& extra = {}) const {
    write("Data/Vantrel.ini", "[Vantrel]\nHEXFileName=" + hex_name +
                                  "\nHexFileVersion=4.10\nHexFileDate=2026-12-01\n"
                                  "InstallButtonDescriptionLine1=Uploads controller program 4.10\n"
                                  "InstallButtonDescriptionLine2=for Kessmark K2000 micro controllers.\n" +
                                  extra);
  }
};

// Intel HEX text: `blocks` 256-byte blocks of data from address 0 (16 bytes a
// record), with the part-number record first when `part_number` is not 0.
inline std::string hex_text(int blocks, std::uint32_t part_number = 0) {
  std::string text;
  int start = 0;
  if (part_number != 0) {
    text += testing::part_number_record(part_number) + "\r\n";
    start = 16;
  }
  for (int address = start; address < blocks * 256; address += 16) {
    std::vector<std::uint8_t> data(16);
    for (int i = 0; i < 16; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((address + i) * 7 % 251);
    text += testing::hex_record(0, static_cast<std::uint16_t>(address), data) + "\r\n";
  }
  text += ":00000001FF\r\n";
  return text;
}

}  // namespace vantrel::testing
