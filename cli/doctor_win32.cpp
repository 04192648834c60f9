// `vantrel-cli doctor` on Windows: the registry's port list, each port's
// friendly name from SetupAPI, and, for a port named with --port, whether
// it opens.
#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <map>

#include "cli/doctor_system.h"
#include "platform/win32/win32_serial_port.h"

namespace vantrel::cli {
namespace {

std::string utf8(const wchar_t* text) {
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

// Port name -> the device's friendly name ("USB-SERIAL CH340 (COM3)"), for
// the ports Plug and Play knows.
std::map<std::string, std::string> friendly_names() {
  std::map<std::string, std::string> names;
  HDEVINFO devices = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return names;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(devices, i, &info); ++i) {
    HKEY key = ::SetupDiOpenDevRegKey(devices, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t port[64] = {};
    DWORD size = sizeof port - sizeof(wchar_t);
    DWORD type = 0;
    const bool has_port = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &size) ==
                              ERROR_SUCCESS &&
                          type == REG_SZ;
    ::RegCloseKey(key);
    if (!has_port) continue;
    wchar_t friendly[256] = {};
    if (::SetupDiGetDeviceRegistryPropertyW(devices, &info, SPDRP_FRIENDLYNAME, nullptr,
                                            reinterpret_cast<BYTE*>(friendly), sizeof friendly - sizeof(wchar_t),
                                            nullptr)) {
      names[utf8(port)] = utf8(friendly);
    }
  }
  ::SetupDiDestroyDeviceInfoList(devices);
  return names;
}

}  // namespace

std::optional<DoctorReport> system_checkup(const std::optional<std::string>& port, std::string* error) {
  Win32PortProvider provider;
  const std::map<std::string, std::string> friendly = friendly_names();
  const auto friendly_of = [&friendly](const std::string& name) {
    const auto it = friendly.find(name);
    return it == friendly.end() ? std::string() : it->second;
  };
  std::vector<WindowsPort> ports;
  if (port) {
    if (port->empty()) {
      *error = "--port needs a port name (COM3)";
      return std::nullopt;
    }
    ports.push_back({*port, friendly_of(*port)});
  } else {
    for (const std::string& name : provider.list_serial_ports()) ports.push_back({name, friendly_of(name)});
  }
  return windows_checkup(ports, port.has_value(), [&provider](const std::string& name) {
    OpenResult opened = provider.open_port(name);
    return OpenCheck{opened.port != nullptr, opened.reason, opened.system_error};
  });
}

}  // namespace vantrel::cli
