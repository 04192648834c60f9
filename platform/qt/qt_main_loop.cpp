// The main loop on Qt's event loop (Linux): the console's, and a Qt
// window's (which has its QApplication already). Ctrl-C (SIGINT),
// SIGTERM (a kill, a service manager stopping the line) and SIGHUP (the
// terminal went away) all mean "cancel": each reaches the loop through a
// socket pair, the signal handler only writes a byte, and a socket notifier
// in the loop does the rest, so the ports are closed and released and the
// progress line is ended as for Ctrl-C.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <vector>

#include "platform/main_loop.h"

namespace vantrel {
namespace {

int g_interrupt_fd = -1;

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kSignalCount = sizeof kInterruptSignals / sizeof kInterruptSignals[0];

extern "C" void on_interrupt_signal(int) {
  const char byte = 1;
  if (g_interrupt_fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(g_interrupt_fd, &byte, 1);
  }
}

// Installs the handler of the interrupt signals for as long as it lives.
class InterruptWatch {
 public:
  explicit InterruptWatch(MainLoop::Task handler) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) return;
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    g_interrupt_fd = fds_[0];
    struct sigaction action {};
    action.sa_handler = on_interrupt_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignalCount; ++i) ::sigaction(kInterruptSignals[i], &action, &previous_[i]);
    notifier_ = std::make_unique<QSocketNotifier>(fds_[1], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this, handler = std::move(handler)] {
                       char buffer[16];
                       while (::read(fds_[1], buffer, sizeof buffer) > 0) {
                       }
                       // A second one ends the process as usual.
                       for (const int sig : kInterruptSignals) ::signal(sig, SIG_DFL);
                       if (handler) handler();
                     });
  }
  ~InterruptWatch() {
    notifier_.reset();
    if (fds_[0] >= 0) {
      for (std::size_t i = 0; i < kSignalCount; ++i) ::sigaction(kInterruptSignals[i], &previous_[i], nullptr);
      g_interrupt_fd = -1;
      ::close(fds_[0]);
      ::close(fds_[1]);
    }
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  int fds_[2] = {-1, -1};
  struct sigaction previous_[kSignalCount] {};
  std::unique_ptr<QSocketNotifier> notifier_;
};

class QtMainLoop final : public MainLoop {
 public:
  QtMainLoop() {
    if (QCoreApplication::instance() == nullptr) {
      static int app_argc = 1;
      static char app_name[] = "vantrel-cli";
      static char* app_argv[] = {app_name, nullptr};
      app_ = std::make_unique<QCoreApplication>(app_argc, app_argv);
    }
  }

  int add_timer(std::uint32_t period_ms, Task on_tick) override {
    auto timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(static_cast<int>(period_ms));
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(on_tick));
    timers_.push_back(std::move(timer));
    return static_cast<int>(timers_.size() - 1);
  }
  void start_timer(int id) override { timers_.at(static_cast<std::size_t>(id))->start(); }
  void stop_timer(int id) override { timers_.at(static_cast<std::size_t>(id))->stop(); }

  void post(Task task) override {
    QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
  }

  int watch_handle(Handle handle, Task on_ready) override {
    auto notifier = std::make_unique<QSocketNotifier>(static_cast<qintptr>(handle), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), std::move(on_ready));
    watches_.push_back(std::move(notifier));
    return static_cast<int>(watches_.size() - 1);
  }
  // May come from the watch's own call: the notifier goes once that has returned.
  void unwatch_handle(int id) override {
    std::unique_ptr<QSocketNotifier>& watch = watches_.at(static_cast<std::size_t>(id));
    if (!watch) return;
    watch->setEnabled(false);
    watch.release()->deleteLater();
  }

  void run(Task on_interrupt) override {
    InterruptWatch interrupt(std::move(on_interrupt));
    QCoreApplication::exec();
  }
  void quit() override { QCoreApplication::exit(0); }

 private:
  std::unique_ptr<QCoreApplication> app_;
  QObject context_;
  std::vector<std::unique_ptr<QTimer>> timers_;
  std::vector<std::unique_ptr<QSocketNotifier>> watches_;
};

}  // namespace

std::unique_ptr<MainLoop> make_main_loop() { return std::make_unique<QtMainLoop>(); }

}  // namespace vantrel
