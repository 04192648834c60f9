// Where the upload's diagnostic trace goes: a text of every data block sent
// (see UploadSequence::set_trace).
//
// A diagnostic build (a Debug build, or one configured with
// -DVANTREL_DIAGNOSTIC_TRACE=ON) traces every upload to the debugger
// output: OutputDebugStringA on Windows, where a debugger or a viewer of
// debug output shows it; standard error elsewhere. Any build traces to
// standard error when asked to (vantrel-cli upload --trace). Each block's
// text is written in one piece.
#pragma once

#include <functional>
#include <string_view>

namespace vantrel {

#ifdef VANTREL_DIAGNOSTIC_TRACE
inline constexpr bool kDiagnosticBuild = true;
#else
inline constexpr bool kDiagnosticBuild = false;
#endif

using TraceSink = std::function<void(std::string_view)>;

void write_debug_output(std::string_view text);
void write_standard_error(std::string_view text);

// The trace of one upload: the debugger output in a diagnostic build, and
// standard error when `to_standard_error` (once only where the debugger
// output is standard error). Empty when the trace goes nowhere.
TraceSink make_trace_sink(bool to_standard_error);

}  // namespace vantrel
