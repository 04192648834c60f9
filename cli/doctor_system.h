// What `vantrel-cli doctor` reads of the system it runs on: one
// implementation per system (doctor_linux.cpp, doctor_win32.cpp).
#pragma once

#include <optional>
#include <string>

#include "cli/doctor_checks.h"

namespace vantrel::cli {

// The checklist of this machine, or of the one port `port` names (the only
// port it opens). Nothing, with `error` set, when `port` cannot be a serial
// port (no such device, a folder, a regular file).
std::optional<DoctorReport> system_checkup(const std::optional<std::string>& port, std::string* error);

}  // namespace vantrel::cli
