// What the console's station and views ask of the terminal: whether an
// output is one, its typing, and the lines typed into it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/event_loop.h"

namespace vantrel::cli {

// Whether standard output (standard error, input) is a console or terminal
// that a progress line or a table can be redrawn on, or typed into (not a
// pipe or a file).
bool stdout_is_terminal();
bool stderr_is_terminal();
bool stdin_is_terminal();

// Hides (true) or shows again (false) what is typed, for a PIN; nothing
// where standard input is no terminal.
void hide_typing(bool hide);

// The user the program runs as, for the record; "operator" when the system
// does not say.
std::string user_name();

// Lines typed on standard input (a line ends at a newline), each handed to
// `on_line` from the loop, until the input ends. Nothing where there is no
// standard input.
class LineReader {
 public:
  virtual ~LineReader() = default;
};
std::unique_ptr<LineReader> read_lines(MainLoop& loop, std::function<void(const std::string&)> on_line);

}  // namespace vantrel::cli
