// Helpers for Linux test programs that drive the Windows build under wine,
// inside the wine session of scripts/wine-session (scripts/test starts it
// and registers these programs with vantrel_host_test): the session's
// settings, paths as Windows programs see them, and the session's COM ports
// pointed at a simulated controller's pseudo-terminal.
//
// Environment (set by the session's env file and by ctest): WINEPREFIX,
// DISPLAY, VANTREL_WINE_PORTS (folder of the port links),
// VANTREL_WINE_COM_PORTS ("COM5 COM6") and VANTREL_WINDOWS_BIN (the
// Windows build's bin folder).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vantrel::test {

inline std::string session_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Whether this program runs inside a wine session with a Windows build.
inline bool in_wine_session() {
  return !session_env("WINEPREFIX").empty() && !session_env("VANTREL_WINE_PORTS").empty() &&
         !session_env("VANTREL_WINDOWS_BIN").empty();
}

// The launcher that runs a Windows program in the session (a path for Child).
inline std::string wine_launcher() { return std::string(VANTREL_SOURCE_DIR) + "/scripts/wine"; }

// A program of the Windows build, e.g. "vantrel-cli.exe".
inline std::string windows_program(const std::string& name) {
  return session_env("VANTREL_WINDOWS_BIN") + "/" + name;
}

// Windows writes its text lines with CR LF.
inline std::string unix_lines(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// A Linux path as a Windows program sees it (wine's Z: drive is /).
inline std::string windows_path(const std::filesystem::path& path) {
  std::string text = "Z:" + std::filesystem::absolute(path).string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// Points one of the session's COM ports at a device (a simulated
// controller's /dev/pts/N) for as long as it lives; afterwards the port
// leads nowhere again. Tests that map ports run one at a time (ctest's
// RESOURCE_LOCK wine_com_ports).
class ComPortMapping {
 public:
  ComPortMapping(const std::string& com_port, const std::string& device) {
    namespace fs = std::filesystem;
    std::string lower = com_port;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    link_ = fs::path(session_env("VANTREL_WINE_PORTS")) / lower;
    const fs::path next = link_.string() + ".new";
    std::error_code ignored;
    fs::remove(next, ignored);
    fs::create_symlink(device, next);
    fs::rename(next, link_);  // replaces an earlier mapping in one step
  }
  ~ComPortMapping() {
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
  }
  ComPortMapping(const ComPortMapping&) = delete;
  ComPortMapping& operator=(const ComPortMapping&) = delete;

 private:
  std::filesystem::path link_;
};

}  // namespace vantrel::test
