/*
 * Builds a map, keyed by COM name, of the present ports-class devices that have a port name. Each
 * entry holds the device's friendly name and, when usb_device_among finds a USB device among the
 * instance ids of the port and up to five of its ancestors, that device's ids, product string and
 * location, plus the port's manufacturer. The helpers read device properties into wide buffers and
 * turn the first string into UTF-8. system_port_details scans again on every call and matches the
 * name without regard to case. It falls back to a PortDetails holding only the name.
 * system_port_identity strips a leading device-namespace prefix and upper-cases the rest.
 */
#include "platform/win32/win32_port_details.h"

#include <windows.h>

#include <initguid.h>

#include <cfgmgr32.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cwchar>
#include <string_view>
#include <vector>

namespace vantrel {
namespace {

// How far up from a port its USB device may sit: port, interface, device.
constexpr int kMaxAncestors = 6;

// Converts in two passes: the first call only sizes the output and the second fills it. An empty
// input or a failed sizing gives an empty string. The length counts wide characters and need not
// include a terminator.
std::string utf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  const int size = static_cast<int>(length);
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, size, out.data(), bytes, nullptr, nullptr);
  return out;
}

// The first string of a REG_SZ or REG_MULTI_SZ in `buffer`.
std::string first_string(const std::vector<wchar_t>& buffer) {
  // Stops at the first terminator, so only the first string of a multi-string is kept; with no
  // terminator the whole buffer is taken.
  const auto end = std::find(buffer.begin(), buffer.end(), L'\0');
  return utf8(buffer.data(), static_cast<std::size_t>(end - buffer.begin()));
}

std::string registry_property(HDEVINFO devices, SP_DEVINFO_DATA& info, DWORD property) {
  DWORD bytes = 0;
  ::SetupDiGetDeviceRegistryPropertyW(devices, &info, property, nullptr, nullptr, 0, &bytes);
  if (bytes == 0) return {};
  // One extra zeroed wide character stays outside the size passed on, so the text ends in a
  // terminator even when the stored data has none; for example, 20 bytes give 11 characters.
  std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
  if (!::SetupDiGetDeviceRegistryPropertyW(devices, &info, property, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                                           bytes, nullptr)) {
    return {};
  }
  return first_string(buffer);
}

std::string node_property(DEVINST node, ULONG property) {
  ULONG bytes = 0;
  // Unlike the SetupAPI helper, the size query must answer CR_BUFFER_SMALL; any other result, or a
  // zero size, means there is nothing to read.
  if (::CM_Get_DevNode_Registry_PropertyW(node, property, nullptr, nullptr, &bytes, 0) != CR_BUFFER_SMALL ||
      bytes == 0) {
    return {};
  }
  std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
  if (::CM_Get_DevNode_Registry_PropertyW(node, property, nullptr, buffer.data(), &bytes, 0) != CR_SUCCESS) return {};
  return first_string(buffer);
}

std::wstring instance_id(DEVINST node) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  // At most MAX_DEVICE_ID_LEN characters are asked for in a zeroed buffer one longer, so the
  // result is always terminated.
  if (::CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return id;
}

// The product string the USB device reports of itself (Windows 7 and later).
std::string bus_reported_description(const std::wstring& id) {
  // A fresh, empty set is opened only to look up this one instance id, and it is destroyed on
  // every path after it was created.
  HDEVINFO set = ::SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) return {};
  std::string text;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  if (::SetupDiOpenDeviceInfoW(set, id.c_str(), nullptr, 0, &info)) {
    DEVPROPTYPE type = 0;
    DWORD bytes = 0;
    ::SetupDiGetDevicePropertyW(set, &info, &DEVPKEY_Device_BusReportedDeviceDesc, &type, nullptr, 0, &bytes, 0);
    // Only a string-typed property is read; the type comes from the sizing call.
    if (type == DEVPROP_TYPE_STRING && bytes > 0) {
      std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
      if (::SetupDiGetDevicePropertyW(set, &info, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                      reinterpret_cast<BYTE*>(buffer.data()), bytes, nullptr, 0)) {
        text = first_string(buffer);
      }
    }
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return text;
}

std::string port_name(HDEVINFO devices, SP_DEVINFO_DATA& info) {
  HKEY key = ::SetupDiOpenDevRegKey(devices, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t port[64] = {};
  // One character less than the buffer is offered, so the last zeroed character stays as the
  // terminator; a longer value makes the query fail and the name stays empty.
  DWORD size = sizeof port - sizeof(wchar_t);
  DWORD type = 0;
  const bool found = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &size) ==
                         ERROR_SUCCESS &&
                     type == REG_SZ;
  ::RegCloseKey(key);
  return found ? utf8(port, std::wcslen(port)) : std::string();
}

// The port's USB device, from the instance ids of the port and its parents.
std::optional<UsbDevice> usb_device(DEVINST port) {
  std::vector<DEVINST> nodes;
  std::vector<std::string> ids;
  // Walks from the port toward the root. It stops after kMaxAncestors nodes, at a node without an
  // id, or when there is no parent. nodes and ids stay index-aligned, so the match's index picks
  // the node.
  for (DEVINST node = port; nodes.size() < kMaxAncestors;) {
    const std::wstring id = instance_id(node);
    if (id.empty()) break;
    nodes.push_back(node);
    ids.push_back(utf8(id.data(), id.size()));
    DEVINST parent = 0;
    if (::CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) break;
    node = parent;
  }
  const std::optional<UsbAncestor> found = usb_device_among(ids);
  if (!found) return std::nullopt;
  const DEVINST node = nodes[found->index];
  UsbDevice usb;
  usb.vid = found->id.vid;
  usb.pid = found->id.pid;
  usb.serial = found->id.serial;
  // The product string and location come from the matched USB node, not from the port's own node.
  usb.product = bus_reported_description(instance_id(node));
  usb.location = node_property(node, CM_DRP_LOCATION_PATHS);
  if (usb.location.empty()) usb.location = node_property(node, CM_DRP_LOCATION_INFORMATION);
  return usb;
}

// Compares bytes without regard to case, so COM3 matches com3; strings of different lengths never
// match.
bool same_port(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::map<std::string, PortDetails> win32_port_details() {
  std::map<std::string, PortDetails> ports;
  HDEVINFO devices = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return ports;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(devices, i, &info); ++i) {
    const std::string name = port_name(devices, info);
    if (name.empty()) continue;  // a printer port (LPT1) or a port without its name
    PortDetails details;
    details.device = name;
    details.friendly_name = registry_property(devices, info, SPDRP_FRIENDLYNAME);
    details.usb = usb_device(info.DevInst);
    if (details.usb) {
      // The manufacturer and the fallback description come from the port's own node. The
      // description is used only when the device reported no product string.
      details.usb->manufacturer = registry_property(devices, info, SPDRP_MFG);
      if (details.usb->product.empty()) details.usb->product = registry_property(devices, info, SPDRP_DEVICEDESC);
    }
    // A later device with the same port name replaces an earlier one.
    ports[name] = std::move(details);
  }
  ::SetupDiDestroyDeviceInfoList(devices);
  return ports;
}

PortDetails system_port_details(const std::string& port) {
  // Returns the first case-insensitive match in map order from a map built for this call.
  for (auto& [name, details] : win32_port_details()) {
    if (same_port(name, port)) return std::move(details);
  }
  PortDetails details;
  details.device = port;
  return details;
}

std::string system_port_identity(const std::string& port) {
  // "\\.\COM10" is COM10 in the device namespace, as a program may spell it.
  constexpr std::string_view kDeviceNamespace = "\\\\.\\";
  // Example: "\\.\com10" becomes "COM10" and "com3" becomes "COM3"; any other prefix stays and is
  // upper-cased with the rest.
  std::string name = port.rfind(kDeviceNamespace, 0) == 0 ? port.substr(kDeviceNamespace.size()) : port;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name;
}

}  // namespace vantrel
