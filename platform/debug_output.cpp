/*
 * Sends the upload's diagnostic trace text to the Windows debugger output or to standard error,
 * and builds the sink that chooses between them from the build and the request.
 */
#include "platform/debug_output.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantrel {

void write_debug_output(std::string_view text) {
#ifdef _WIN32
  OutputDebugStringA(std::string(text).c_str());
#else
  write_standard_error(text);
#endif
}

void write_standard_error(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

TraceSink make_trace_sink(bool to_standard_error) {
#ifdef _WIN32
  constexpr bool debug_output_is_standard_error = false;
#else
  constexpr bool debug_output_is_standard_error = true;
#endif
  // Where the debugger output already is standard error, asking for standard error turns the
  // debugger copy off so each text is written once: a non-Windows diagnostic build with
  // `to_standard_error` gets only write_standard_error.
  const bool to_debug_output = kDiagnosticBuild && !(to_standard_error && debug_output_is_standard_error);
  if (to_debug_output && to_standard_error) {
    return [](std::string_view text) {
      write_debug_output(text);
      write_standard_error(text);
    };
  }
  if (to_debug_output) return write_debug_output;
  if (to_standard_error) return write_standard_error;
  return {};
}

}  // namespace vantrel
