// VantrelStation: the station window (Linux, Qt). Takes the station file
// and the options of `vantrel-cli station`, or --simulate N for a bench of
// simulated boards inside the program; without either it asks for a station
// file. A bad file is shown in the console's words and nothing starts.
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "platform/qt/qt_clock.h"
#include "ui/qt/station/StationWindow.h"
#include "ui/station/station_run.h"

int main(int argc, char** argv) {
  // --help answers without a display (a terminal over ssh has none): the
  // arguments are read once before Qt opens one and takes its own options
  // (-platform, ...) out of them.
  if (vantrel::ui::StationCommandLine early;
      !vantrel::ui::read_station_command_line(std::vector<std::string>(argv + 1, argv + argc), early) && early.help) {
    std::printf("%s", vantrel::ui::station_window_usage().c_str());
    return 0;
  }
  QApplication qt(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(vantrel::ui::kStationProgram));
  // The desktop entry the package installs: the desktop shows its name and icon for the window.
  QGuiApplication::setDesktopFileName(QStringLiteral("vantrel-station"));
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  const auto refuse = [](const vantrel::station::SetupProblem& problem) {
    std::fprintf(stderr, "%s\n", problem.text.c_str());
    QMessageBox::critical(nullptr, QString::fromUtf8(vantrel::ui::kStationWindowTitle.data(),
                                                     static_cast<int>(vantrel::ui::kStationWindowTitle.size())),
                          QString::fromStdString(problem.text));
    return problem.exit_code;
  };
  vantrel::ui::StationCommandLine command_line;
  if (const auto problem = vantrel::ui::read_station_command_line(args, command_line)) {
    std::fprintf(stderr, "%s\n\n%s", problem->text.c_str(), vantrel::ui::station_window_usage().c_str());
    return problem->exit_code;
  }
  if (command_line.help) {
    std::printf("%s", vantrel::ui::station_window_usage().c_str());
    return 0;
  }
  vantrel::station::StationArguments& arguments = command_line.arguments;
  const bool watched = std::any_of(arguments.options.begin(), arguments.options.end(),
                                   [](const auto& option) { return option.first == "--watch"; });
  if (!arguments.station_file && arguments.slot_args.empty() && !watched && command_line.simulate == 0) {
    const QString chosen = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Open a station file"), QString(),
                                                        QStringLiteral("Station files (*.ini);;All files (*)"));
    if (chosen.isEmpty()) return 2;
    arguments.station_file = chosen.toStdString();
  }

  // The loop goes first: the station runs on it (Qt's own event loop).
  const std::unique_ptr<vantrel::MainLoop> loop = vantrel::make_main_loop();
  vantrel::SteadyClock clock;
  vantrel::ui::StationWindow window;
  vantrel::station::SetupProblem problem;
  const std::unique_ptr<vantrel::ui::StationRun> run =
      vantrel::ui::StationRun::start(command_line, *loop, window, clock, &problem);
  if (!run) return refuse(problem);
  vantrel::ui::StationPresenter& presenter = run->presenter();
  window.set_presenter(&presenter);
  QTimer ticks;
  QObject::connect(&ticks, &QTimer::timeout, &window, [&presenter] { presenter.tick(); });
  ticks.start(1000);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    window.resize(screen->availableGeometry().size() * 9 / 10);
  }
  window.show();
  if (window.tile_widget(0)) window.tile_widget(0)->setFocus();
  QObject::connect(&qt, &QApplication::lastWindowClosed, [&loop] { loop->quit(); });
  // SIGTERM and Ctrl-C where it was started stop the station as the close box would, without asking.
  loop->run([&presenter] { presenter.stop_now(); });
  return run->station().record_broken() ? 3 : run->station().cancelled_any() ? 8 : 0;
}
