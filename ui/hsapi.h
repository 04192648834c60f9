// The outside service that must stand down while the installer uses a
// serial port, reached through its library HSAPI.dll.
//
// The library exports three calls by ordinal; each returns 0 for success:
//   101 ()                          - the service is there and answering
//   107 (0, status word)            - its state; 1 in the status word means running
//   109 (0, 0) / 109 (1, 0)         - stand down / resume
// The port dialog asks for the stand-down before it lists or opens any port;
// start-up asks for the resume at the end of the run, and only when the
// stand-down was accepted. Where the library is not there (every platform
// but Windows, or a Windows machine without it) the service counts as
// absent: the first condition fails and nothing else is called.
#pragma once

#include <cstdint>
#include <memory>

namespace vantrel::ui {

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  virtual std::int32_t call101() = 0;
  virtual std::int32_t call107(std::int32_t which, std::uint32_t* status) = 0;
  virtual std::int32_t call109(std::int32_t resume, std::int32_t reserved) = 0;
};

inline constexpr std::int32_t kServiceOk = 0;         // result of a successful call
inline constexpr std::int32_t kServiceAbsent = -1;    // result of every call of an absent service
inline constexpr std::uint32_t kServiceRunning = 1;   // status word of a running service

// The service of this machine: HSAPI.dll when it can be loaded (Windows:
// from the program's folder or the system's folders, never the current
// folder), otherwise one that reports itself absent.
std::unique_ptr<ServiceControl> make_service_control();

// Asks the service to stand down: 101 must give 0, then 107 must give 0 with
// status 1, then 109 (0, 0) must give 0. Each call is made only when the one
// before succeeded. True when the stand-down was accepted; failures are
// silent.
bool request_stand_down(ServiceControl& service);

// The resume request, 109 (1, 0); its result is not looked at.
void request_resume(ServiceControl& service);

}  // namespace vantrel::ui
