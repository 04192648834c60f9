#include "ui/hsapi.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace vantrel::ui {
namespace {

class AbsentService final : public ServiceControl {
 public:
  std::int32_t call101() override { return kServiceAbsent; }
  std::int32_t call107(std::int32_t, std::uint32_t*) override { return kServiceAbsent; }
  std::int32_t call109(std::int32_t, std::int32_t) override { return kServiceAbsent; }
};

#ifdef _WIN32
// HSAPI.dll loaded at run time, so that a machine without it still runs the
// installer (the service then counts as absent).
class LibraryService final : public ServiceControl {
 public:
  using Fn101 = std::int32_t(__stdcall*)();
  using Fn107 = std::int32_t(__stdcall*)(std::int32_t, std::uint32_t*);
  using Fn109 = std::int32_t(__stdcall*)(std::int32_t, std::int32_t);

  explicit LibraryService(HMODULE module)
      : module_(module),
        fn101_(ordinal<Fn101>(module, 101)),
        fn107_(ordinal<Fn107>(module, 107)),
        fn109_(ordinal<Fn109>(module, 109)) {}
  ~LibraryService() override { FreeLibrary(module_); }

  std::int32_t call101() override { return fn101_ ? fn101_() : kServiceAbsent; }
  std::int32_t call107(std::int32_t which, std::uint32_t* status) override {
    return fn107_ ? fn107_(which, status) : kServiceAbsent;
  }
  std::int32_t call109(std::int32_t resume, std::int32_t reserved) override {
    return fn109_ ? fn109_(resume, reserved) : kServiceAbsent;
  }

 private:
  // The export with this ordinal, or null. The cast goes through a generic
  // function pointer, as the exports' real types are not declared anywhere.
  template <typename Fn>
  static Fn ordinal(HMODULE module, WORD number) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, MAKEINTRESOURCEA(number))));
  }

  HMODULE module_;
  Fn101 fn101_;
  Fn107 fn107_;
  Fn109 fn109_;
};
#endif

}  // namespace

std::unique_ptr<ServiceControl> make_service_control() {
#ifdef _WIN32
  // The program's folder first, then the system's folders; never the current
  // folder or PATH, where anyone could have put a library of that name.
  HMODULE module = LoadLibraryExA("HSAPI.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
    // A system without the safe search flags: the program's folder only.
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      std::string full(path, length);
      full.resize(full.find_last_of("\\/") + 1);
      module = LoadLibraryExA((full + "HSAPI.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
  }
  if (module != nullptr) return std::make_unique<LibraryService>(module);
#endif
  return std::make_unique<AbsentService>();
}

bool request_stand_down(ServiceControl& service) {
  if (service.call101() != kServiceOk) return false;
  std::uint32_t status = 0;
  if (service.call107(0, &status) != kServiceOk || status != kServiceRunning) return false;
  return service.call109(0, 0) == kServiceOk;
}

void request_resume(ServiceControl& service) { static_cast<void>(service.call109(1, 0)); }

}  // namespace vantrel::ui
