/*
 * Tells whether each standard stream is a terminal, turns echo off and on, finds the user's name,
 * and turns standard input into whole lines handed out from the main loop. On Windows a detached
 * thread reads the input, queues complete lines under a mutex and signals an auto-reset event that
 * the loop watches; deliver() then empties the queue into the handler. Elsewhere the loop watches
 * the input descriptor itself, and each readiness leads to one read that is split at newlines. In
 * both cases, bytes after the last newline wait in a buffer until more input completes their line.
 */
#include "cli/terminal.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include <deque>
#include <mutex>
#include <thread>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace vantrel::cli {
namespace {

#ifdef _WIN32
// A console, not a pipe, a file or NUL.
bool is_console(DWORD which) {
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console handle, so its result alone decides the answer.
  return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

// Standard input cannot be waited on for whole lines (a console's handle is
// signalled for every key, a pipe's not at all): a thread of its own reads
// it and hands each line to the loop through an event the loop watches.
class StdinLines final : public LineReader {
 public:
  StdinLines(MainLoop& loop, std::function<void(const std::string&)> on_line)
      : loop_(loop), on_line_(std::move(on_line)), shared_(std::make_shared<Shared>()) {
    // shared_ is built before this line runs, so the event exists when it is watched. Several
    // SetEvent calls before the loop looks give one wake-up, but deliver() takes every queued
    // line, so none is lost.
    watch_ = loop_.watch_handle(reinterpret_cast<MainLoop::Handle>(shared_->ready), [this] { deliver(); });
    // The thread may stay blocked in its read until the process ends; it
    // holds what it shares, never this object.
    std::thread([shared = shared_] { read(*shared); }).detach();
  }
  // Once unwatched, the loop no longer calls deliver() on a destroyed object. The reader thread
  // keeps its own reference to Shared, so a later SetEvent still finds an open handle.
  ~StdinLines() override { loop_.unwatch_handle(watch_); }
  StdinLines(const StdinLines&) = delete;
  StdinLines& operator=(const StdinLines&) = delete;

 private:
  struct Shared {
    // Auto-reset (second argument FALSE) and created unsignalled.
    Shared() : ready(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~Shared() { ::CloseHandle(ready); }
    HANDLE ready;
    std::mutex mutex;
    std::deque<std::string> lines;
  };

  static void read(Shared& shared) {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    std::string pending;
    char buffer[512];
    DWORD got = 0;
    // The loop stops when ReadFile fails or returns zero bytes, which is how the end of a pipe or
    // file shows. A last line without a newline stays in pending.
    while (::ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      pending.append(buffer, got);
      bool any = false;
      // For the chunk "ab\r\ncd", "ab" is queued with its carriage return removed, and "cd" waits
      // for the next read.
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending.erase(0, end + 1);
        // The lock is taken per line and released at the end of each pass, so deliver() can take
        // lines while a long chunk is still being split.
        const std::lock_guard<std::mutex> lock(shared.mutex);
        shared.lines.push_back(std::move(line));
        any = true;
      }
      // The event is signalled once per chunk, and only when at least one line was completed.
      if (any) ::SetEvent(shared.ready);
    }
  }

  void deliver() {
    std::deque<std::string> lines;
    {
      const std::lock_guard<std::mutex> lock(shared_->mutex);
      // Swapping under the lock and calling on_line_ after releasing it keeps the reader thread
      // from blocking on the handler.
      lines.swap(shared_->lines);
    }
    for (const std::string& line : lines) on_line_(line);
  }

  MainLoop& loop_;
  std::function<void(const std::string&)> on_line_;
  std::shared_ptr<Shared> shared_;
  int watch_ = -1;
};
#else
class StdinLines final : public LineReader {
 public:
  StdinLines(MainLoop& loop, std::function<void(const std::string&)> on_line)
      : loop_(loop), on_line_(std::move(on_line)) {
    // Here MainLoop::Handle is the descriptor itself.
    watch_ = loop_.watch_handle(STDIN_FILENO, [this] { readable(); });
  }
  ~StdinLines() override {
    // watch_ is already -1 when readable() saw the input end and unwatched it.
    if (watch_ >= 0) loop_.unwatch_handle(watch_);
  }
  StdinLines(const StdinLines&) = delete;
  StdinLines& operator=(const StdinLines&) = delete;

 private:
  void readable() {
    char buffer[512];
    // One read per readiness, so the loop is never blocked waiting for more input. A result of 0
    // is end of input, and a negative result is an error.
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      // The input ended (or was never there, /dev/null): nothing more to wait for.
      loop_.unwatch_handle(watch_);
      watch_ = -1;
      return;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    // For "ab\ncd", "ab" is handed on and "cd" stays in pending_. A carriage return is not removed
    // here.
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      const std::string line = pending_.substr(0, end);
      // The line is erased before on_line_ runs, so the buffer is consistent whatever the handler
      // does.
      pending_.erase(0, end + 1);
      on_line_(line);
    }
  }

  MainLoop& loop_;
  std::function<void(const std::string&)> on_line_;
  int watch_ = -1;
  std::string pending_;
};
#endif

}  // namespace

#ifdef _WIN32
bool stdout_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }
bool stderr_is_terminal() { return is_console(STD_ERROR_HANDLE); }
bool stdin_is_terminal() { return is_console(STD_INPUT_HANDLE); }

void hide_typing(bool hide) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // When standard input is not a console, the mode cannot be read, and the function returns
  // without changing anything.
  if (!::GetConsoleMode(input, &mode)) return;
  ::SetConsoleMode(input, hide ? (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) : (mode | ENABLE_ECHO_INPUT));
}

std::unique_ptr<LineReader> read_lines(MainLoop& loop, std::function<void(const std::string&)> on_line) {
  // GetStdHandle gives null when the process has no standard input and INVALID_HANDLE_VALUE on
  // failure; either way no reader is made.
  if (::GetStdHandle(STD_INPUT_HANDLE) == nullptr || ::GetStdHandle(STD_INPUT_HANDLE) == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  return std::make_unique<StdinLines>(loop, std::move(on_line));
}
#else
bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) != 0; }
bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) != 0; }
bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) != 0; }

void hide_typing(bool hide) {
  termios settings{};
  // tcgetattr fails when standard input is no terminal, which leaves it untouched.
  if (::tcgetattr(STDIN_FILENO, &settings) != 0) return;
  if (hide) {
    // Only the ECHO bit changes; line editing and the other flags keep their values.
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  } else {
    settings.c_lflag |= ECHO;
  }
  ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

std::unique_ptr<LineReader> read_lines(MainLoop& loop, std::function<void(const std::string&)> on_line) {
  return std::make_unique<StdinLines>(loop, std::move(on_line));
}
#endif

std::string user_name() {
  // The first non-empty variable wins, in this order; an empty value counts as unset.
  for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "operator";
}

}  // namespace vantrel::cli
