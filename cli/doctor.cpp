// vantrel-cli doctor: this machine checked for uploads, as a checklist or as
// JSON.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/doctor_system.h"
#include "cli/command_line.h"

namespace vantrel::cli {
namespace {

constexpr const char* kTick = "\xE2\x9C\x93";   // ✓
constexpr const char* kCross = "\xE2\x9C\x97";  // ✗

// Prints one line per check in report order: the tick or cross, then the port name unless the line
// is the port's summary, then the text. A remedy goes on an indented line below, and a last line
// gives the verdict from report.blocked.
void print_text(const DoctorReport& report) {
  for (const DoctorCheck& c : report.checks) {
    const std::string where = c.port.empty() ? "" : c.port + ": ";
    // The port's own first line is its summary, which names it already.
    const bool summary = !c.port.empty() && c.text.rfind(c.port, 0) == 0;
    // rfind with position 0 only tests whether the text starts with the port name, as
    // port_summary's text does: for port "COM3" and text "COM3: ..." the "COM3: " prefix is left
    // out, so the name is not printed twice.
    std::printf("%s %s%s\n", c.ok ? kTick : kCross, summary ? "" : where.c_str(), c.text.c_str());
    if (!c.remedy.empty()) std::printf("    -> %s\n", c.remedy.c_str());
  }
  std::printf("%s\n", report.blocked ? "Something blocks an upload: see the lines marked with a cross."
                                     : "Nothing blocks an upload.");
}

// "ok" is the inverse of report.blocked, "ports" lists each port with its details and the
// processes holding it, and "checks" repeats every check, with an empty "port" for machine-wide
// ones.
void print_json(const DoctorReport& report) {
  nlohmann::json out;
  out["ok"] = !report.blocked;
  out["ports"] = nlohmann::json::array();
  for (const DoctorPort& p : report.ports) {
    nlohmann::json port{{"name", p.name},
                        {"path", p.path},
                        {"links", p.details.links},
                        {"usb_id", p.details.usb_id()},
                        {"driver", p.details.driver},
                        {"friendly_name", p.details.friendly_name},
                        {"modem_manager_ignores", p.modem_manager_ignores},
                        {"blocked", p.blocked}};
    port["holders"] = nlohmann::json::array();
    for (const PortProcess& h : p.holders) port["holders"].push_back({{"pid", h.pid}, {"name", h.name}});
    out["ports"].push_back(std::move(port));
  }
  out["checks"] = nlohmann::json::array();
  for (const DoctorCheck& c : report.checks) {
    out["checks"].push_back(
        {{"ok", c.ok}, {"blocks", c.blocks}, {"port", c.port}, {"text", c.text}, {"remedy", c.remedy}});
  }
  // Texts come from the system (process names, device names): never let a
  // byte that is not UTF-8 stop the report.
  std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

}  // namespace

// Exit codes: kExitPortFailed when the named port cannot be checked at all, kExitUnexpected when
// the report says an upload is blocked, kExitOk otherwise, so a script can tell the three apart
// without reading the output.
int doctor(const std::vector<std::string>& args) {
  CommandLine command_line;
  std::optional<std::string> port;
  bool json = false;
  command_line.app().add_option("--port", port);
  command_line.app().add_flag("--json", json);
  // When parsing yields an exit code, the command ends with it before any check runs.
  if (const auto end = command_line.parse(args)) return *end;

  std::string error;
  const std::optional<DoctorReport> report = system_checkup(port, &error);
  if (!report) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return kExitPortFailed;
  }
  if (json) {
    print_json(*report);
  } else {
    print_text(*report);
  }
  std::fflush(stdout);
  return report->blocked ? kExitUnexpected : kExitOk;
}

}  // namespace vantrel::cli
