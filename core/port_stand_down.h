// The system's ports as the installer uses them for an upload: the port
// diagnosis wrapped around the opening, and, on Linux, ModemManager asked to
// leave the port's device alone while the port is open.
//
// ModemManager probes every new USB serial port with modem commands, which
// garbles an upload; it can be asked to leave one device alone
// (InhibitDevice) until we release it or our bus connection goes. This is
// the Linux counterpart of the HSAPI.dll stand-down (ui/hsapi.h), which
// stays as it is on Windows. A refused or absent service is no error: the
// upload carries on, and if it then fails, the diagnosis names ModemManager.
//
// Ownership: GuardedPortProvider must outlive every port it opened (a port
// releases its device through it when it is closed).
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/port_diagnosis.h"
#include "core/serial_port.h"

namespace vantrel {

// ModemManager, as the stand-down needs it: platform/linux's D-Bus client,
// fakes in the tests.
class DeviceStandDown {
 public:
  virtual ~DeviceStandDown() = default;
  // Whether the service runs now.
  virtual bool running() = 0;
  // Asks it to leave the device `uid` alone (true) or to take it back
  // (false). True when it accepted.
  virtual bool inhibit(const std::string& uid, bool inhibit) = 0;
};

class GuardedPortProvider final : public PortProvider {
 public:
  // `device_uid` gives the device id the stand-down knows a port's device
  // by. `stand_down` may be null (no such service on this system).
  GuardedPortProvider(PortProvider& ports, PortDiagnosis& diagnosis, DeviceStandDown* stand_down,
                      std::function<std::string(const std::string& name)> device_uid);

  std::vector<std::string> list_serial_ports() override { return ports_.list_serial_ports(); }
  // A port whose lock file names a living process is not opened: the
  // result names the holder. Otherwise the stand-down comes first, then the
  // open; a port that did not open is explained, one that did is checked
  // for other programs that have it open too (unless that is left to the
  // caller: look_for_sharers_on_open).
  OpenResult open_port(const std::string& name) override;
  // Looks without a stand-down (releasing a device makes ModemManager probe
  // it again at once); a port held through a lock file is taken.
  bool probe_port(const std::string& name) override;
  std::vector<std::string> explain(const std::string& name, PortTrouble trouble, const std::string& reason) override;

  // Whether open_port() looks for other programs that have the port open
  // too (true, the default), or leaves that to its caller, who may look at
  // several ports at once (PortDiagnosis::sharers_of).
  void look_for_sharers_on_open(bool look) { sharers_on_open_ = look; }

  // Whether the stand-down was accepted for the open port `name`.
  bool stood_down(const std::string& name) const { return stood_down_.count(name) > 0; }

 private:
  void release(const std::string& name, const std::string& uid);

  PortProvider& ports_;
  PortDiagnosis& diagnosis_;
  DeviceStandDown* stand_down_;
  std::function<std::string(const std::string&)> device_uid_;
  std::set<std::string> stood_down_;  // names of open ports whose device the service leaves alone
  bool sharers_on_open_ = true;
};

}  // namespace vantrel
