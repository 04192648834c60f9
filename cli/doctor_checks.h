// The checklist of `vantrel-cli doctor`: what on this machine could stop an
// upload, each finding with its remedy. Built here from what the port
// diagnosis reads (core/port_diagnosis.h), without Qt or a terminal, so
// that the rules are tested on fake facts; cli/doctor.cpp gathers the
// facts, and prints the checklist as text or JSON.
//
// It looks without touching: no port is opened but the one the user named
// (`open_named`), and nothing is changed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/port_diagnosis.h"

namespace vantrel::cli {

struct DoctorCheck {
  bool ok = true;
  bool blocks = false;  // a failed check that stops an upload on `port` (or on every port)
  std::string port;     // empty for a check of the machine
  std::string text;
  std::string remedy;  // empty when there is nothing to do
};

struct DoctorPort {
  std::string name;
  std::string path;
  PortDetails details;  // on Windows only its friendly name
  std::vector<PortProcess> holders;
  bool modem_manager_ignores = false;
  bool blocked = false;
};

struct DoctorReport {
  std::vector<DoctorPort> ports;
  std::vector<DoctorCheck> checks;
  // Whether an upload is blocked: on the named port, or, without one, on
  // every port there is (or there is none).
  bool blocked = false;
};

// What opening the named port found: empty `reason` when it opened.
struct OpenCheck {
  bool opened = false;
  std::string reason;
  std::uint32_t system_error = 0;
};

struct LockDir {
  std::string path;
  bool writable = false;
};

// The Linux checklist over `port_names` (the list, or the one named with
// --port, which `named` says; only a named port is opened, by `open_named`).
DoctorReport linux_checkup(PortFacts& facts, const std::vector<std::string>& port_names, bool named,
                           const std::vector<LockDir>& lock_dirs,
                           const std::function<OpenCheck(const std::string&)>& open_named);

// The Windows checklist: the registry's ports with their friendly names;
// only a named port is opened, and so only its use by another program is
// known.
struct WindowsPort {
  std::string name;
  std::string friendly_name;
};
DoctorReport windows_checkup(const std::vector<WindowsPort>& ports, bool named,
                             const std::function<OpenCheck(const std::string&)>& open_named);

// Whether `path` can be a serial port at all, for a named port: an error
// text for a path that names nothing, a folder or a regular file.
std::optional<std::string> not_a_port(const DeviceNode& node, const std::string& name);

}  // namespace vantrel::cli
