// Watching serial ports come and go, for the station (the console's and a
// window's): the fixed slots' ports, and every port link in a watched folder
// (Linux) or every port of the serial-port map (Windows).
//
// The watch waits on the system's notification through the program's main
// loop (core/event_loop.h): an inotify descriptor on Linux, an event that
// RegNotifyChangeKeyValue signals for the serial-port map
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM on Windows; never in a polling loop: each notification
// makes it look again at the ports and folders it watches and report what
// changed. A folder that does not exist yet (udev makes /dev/serial/by-path
// with the first adapter and removes it with the last) is waited for by
// watching the nearest folder above it that exists.
//
// Reports come from the loop, in this order for one look: the ports that
// went, then the ports that came. The ports present when the watch starts are
// reported as come. A port that went and came back between two looks (a
// board swapped while the loop was busy) is reported as went, then came, on
// Linux, where the notification names it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/event_loop.h"

namespace vantrel {

class PortWatch {
 public:
  virtual ~PortWatch() = default;
};

struct PortWatchSpec {
  std::vector<std::string> ports;     // device paths or links, e.g. /dev/ttyUSB0; on Windows COM7
  // Linux: every serial port (character device) linked in this folder.
  std::optional<std::string> folder;
  // Windows: every port of the serial-port map.
  bool every_com_port = false;
};

struct PortWatchHandler {
  std::function<void(const std::string& port)> appeared;
  std::function<void(const std::string& port)> disappeared;

  // One look's result, `now`, against the ports seen before (`present`,
  // which becomes `now`): the ports that went, then the ports that came.
  // `replaced` are ports the system said went since the last look: one
  // that is there again (a board swapped faster than the watch looked) went
  // and came all the same.
  void report(std::set<std::string>& present, std::set<std::string> now,
              const std::set<std::string>& replaced = {}) const {
    const std::set<std::string> before = std::exchange(present, std::move(now));
    auto stayed = [&](const std::string& port) { return before.count(port) && present.count(port) && !replaced.count(port); };
    for (const std::string& port : before) {
      if (!stayed(port) && disappeared) disappeared(port);
    }
    for (const std::string& port : present) {
      if (!stayed(port) && appeared) appeared(port);
    }
  }
};

// Starts watching on `loop`, which must outlive the watch. Nothing, with the
// reason in `error`, where the system cannot watch.
std::unique_ptr<PortWatch> make_port_watch(MainLoop& loop, PortWatchSpec spec, PortWatchHandler handler,
                                           std::string* error);

}  // namespace vantrel
