// What the console's views ask of the terminal they write to.
#pragma once

namespace vantrel::cli {

// Whether standard output (standard error) is a console or terminal that a
// progress line or a table can be redrawn on (not a pipe or a file).
bool stdout_is_terminal();
bool stderr_is_terminal();

}  // namespace vantrel::cli
