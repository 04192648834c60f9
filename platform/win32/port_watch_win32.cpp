// The port watch on Windows: the serial-port map
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, which the serial drivers update on
// arrival and removal, with
// RegNotifyChangeKeyValue signalling an event that the console loop waits
// for. Each signal makes the watch list the ports again and report what
// changed; the notification is then asked for again (it fires once).
// Without any serial port the key may not exist: its parent is watched
// until it does.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/port_watch.h"
#include "platform/win32/win32_serial_port.h"

namespace vantrel {
namespace {

constexpr const char* kMapKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr const char* kMapParent = "HARDWARE\\DEVICEMAP";

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

class RegistryPortWatch final : public PortWatch {
 public:
  RegistryPortWatch(MainLoop& loop, HANDLE event, PortWatchSpec spec, PortWatchHandler handler)
      : loop_(loop), event_(event), spec_(std::move(spec)), handler_(std::move(handler)) {
    watch_ = loop_.watch_handle(reinterpret_cast<MainLoop::Handle>(event_), [this] { changed(); });
    arm();
    rescan();
  }
  ~RegistryPortWatch() override {
    loop_.unwatch_handle(watch_);
    if (key_) ::RegCloseKey(key_);
    ::CloseHandle(event_);
  }
  RegistryPortWatch(const RegistryPortWatch&) = delete;
  RegistryPortWatch& operator=(const RegistryPortWatch&) = delete;

 private:
  void changed() {
    arm();
    rescan();
  }

  // Asks for the next change: of the map, or while it is missing, of its parent.
  void arm() {
    if (key_ && map_) {
      if (::RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE) ==
          ERROR_SUCCESS) {
        return;
      }
      ::RegCloseKey(key_);
      key_ = nullptr;
    }
    if (key_) ::RegCloseKey(key_);
    key_ = nullptr;
    map_ = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMapKey, 0, KEY_NOTIFY | KEY_READ, &key_) == ERROR_SUCCESS;
    if (!map_ && ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMapParent, 0, KEY_NOTIFY, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    ::RegNotifyChangeKeyValue(key_, map_ ? FALSE : TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                              event_, TRUE);
  }

  void rescan() {
    std::set<std::string> listed;
    for (const std::string& name : Win32PortProvider().list_serial_ports()) listed.insert(upper(name));
    std::set<std::string> now;
    for (const std::string& port : spec_.ports) {
      if (listed.count(upper(port))) now.insert(port);
    }
    if (spec_.every_com_port) now.insert(listed.begin(), listed.end());
    handler_.report(present_, std::move(now));
  }

  MainLoop& loop_;
  HANDLE event_;
  int watch_ = -1;
  PortWatchSpec spec_;
  PortWatchHandler handler_;
  HKEY key_ = nullptr;
  bool map_ = false;  // key_ is the map itself (not its parent)
  std::set<std::string> present_;
};

}  // namespace

std::unique_ptr<PortWatch> make_port_watch(MainLoop& loop, PortWatchSpec spec, PortWatchHandler handler,
                                           std::string* error) {
  const HANDLE event = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!event) {
    if (error) *error = "cannot watch the serial-port map (CreateEvent failed)";
    return nullptr;
  }
  return std::make_unique<RegistryPortWatch>(loop, event, std::move(spec), std::move(handler));
}

}  // namespace vantrel
