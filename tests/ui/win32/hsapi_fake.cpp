// A stand-in for the outside service's HSAPI.dll, for the tests of the
// Windows window: exports only ordinals 101, 107 and 109 (hsapi_fake.def)
// and appends one line per call to the file named by VANTREL_HSAPI_LOG:
//   "101", "107 <which> <status word given>", "109 <resume> <reserved>".
// VANTREL_HSAPI_STATUS sets the status word 107 reports (default 1:
// running); every call returns 0 (success).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void note(const char* line) {
  char path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("VANTREL_HSAPI_LOG", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  if (std::FILE* log = std::fopen(path, "ab")) {
    std::fprintf(log, "%s\n", line);
    std::fclose(log);
  }
}

}  // namespace

extern "C" {

__declspec(dllexport) std::int32_t __stdcall hsapi_check() {
  note("101");
  return 0;
}

__declspec(dllexport) std::int32_t __stdcall hsapi_state(std::int32_t which, std::uint32_t* status) {
  char value[16] = "1";
  GetEnvironmentVariableA("VANTREL_HSAPI_STATUS", value, sizeof value);
  if (status != nullptr) *status = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
  char line[64];
  std::snprintf(line, sizeof line, "107 %d %s", static_cast<int>(which), status != nullptr ? "word" : "null");
  note(line);
  return 0;
}

__declspec(dllexport) std::int32_t __stdcall hsapi_stand_down(std::int32_t resume, std::int32_t reserved) {
  char line[64];
  std::snprintf(line, sizeof line, "109 %d %d", static_cast<int>(resume), static_cast<int>(reserved));
  note(line);
  return 0;
}

}  // extern "C"
