// Vantrel: the installer window.
//
// Reads no command-line options, with one exception: "--simulate" as the
// only argument starts the demonstration mode (see ui/demo.h).
#include <QApplication>
#include <QString>
#include <cstdio>
#include <memory>
#include <string>

#include "core/install_config.h"
#include "platform/qt/qt_clock.h"
#include "platform/port_support.h"
#include "sim/simulated_controller.h"
#include "ui/qt/Vantrel.h"
#include "ui/demo.h"
#include "ui/hsapi.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  // arguments() counts the program name, so --simulate must be the only word after it. Anything
  // else starts the installer on the system's ports.
  const bool simulate = qt.arguments().size() == 2 && qt.arguments().at(1) == QLatin1String("--simulate");

  const std::string program_dir = vantrel::executable_dir();
  vantrel::SteadyClock clock;
  // The system's ports with the lock check, ModemManager's stand-down and the diagnosis.
  vantrel::PortSupport port_support;
  vantrel::PortProvider& system_ports = port_support.ports();
  std::unique_ptr<vantrel::ui::ServiceControl> service = vantrel::ui::make_service_control();

  // Declared outside the if so that the simulated controller and its port provider outlive app,
  // which is given *ports.
  std::unique_ptr<vantrel::sim::SimulatedController> controller;
  std::unique_ptr<vantrel::ui::DemoPortProvider> demo_ports;
  vantrel::PortProvider* ports = &system_ports;
  if (simulate) {
    vantrel::sim::SimOptions options;
    // The simulated part number is derived from the installation settings read from program_dir.
    options.part_number = vantrel::ui::demo_part_number(vantrel::load_install_config(program_dir));
    controller = std::make_unique<vantrel::sim::SimulatedController>(options);
    std::string error;
    if (controller->start(&error)) {
      std::fprintf(stderr, "Vantrel: simulated controller (part number %u) on %s\n", options.part_number,
                   controller->port_name().c_str());
      demo_ports = std::make_unique<vantrel::ui::DemoPortProvider>(system_ports, controller->port_name());
      ports = demo_ports.get();
    } else {
      vantrel::ui::warning_box(nullptr, QStringLiteral("The simulated controller could not be started.\n\n") +
                                            QString::fromStdString(error));
    }
  }

  vantrel::ui::CVantrelApp app(*ports, clock, *service, program_dir);
  // InitInstance runs the whole installer. Its result is not used, and the exit status is 0.
  app.InitInstance();
  return 0;
}
