// Other programs on a test's pseudo-terminal: a real process (sleep) that
// holds the terminal open as its standard input, as a serial terminal left
// open would, and UUCP lock files written as such programs write them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace vantrel::test {

// `sleep` with `path` open as its standard input (or, with `dup_fd`, with
// that descriptor of ours as its standard input).
class PortHolder {
 public:
  explicit PortHolder(const std::string& path, int dup_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (dup_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, dup_fd, STDIN_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, path.c_str(), O_RDWR | O_NOCTTY, 0);
    }
    std::string program = "/bin/sleep";
    std::string seconds = "60";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Until the child has opened the terminal, /proc does not show it.
    for (int i = 0; i < 500 && pid_ > 0 && !holds(path, dup_fd >= 0); ++i) ::usleep(2000);
  }
  ~PortHolder() { stop(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  pid_t pid() const { return pid_; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  bool holds(const std::string& path, bool any) const {
    char link[256] = {};
    const std::string fd0 = "/proc/" + std::to_string(pid_) + "/fd/0";
    const ssize_t n = ::readlink(fd0.c_str(), link, sizeof link - 1);
    if (n <= 0) return false;
    const std::string target(link, static_cast<std::size_t>(n));
    return any ? target != "/dev/null" && target.find("sleep") == std::string::npos : target == path;
  }

  pid_t pid_ = -1;
};

// A lock file naming `pid` in UUCP's ten-column form; removed when it goes.
class LockFile {
 public:
  LockFile(std::string path, int pid) : path_(std::move(path)) {
    std::ofstream out(path_, std::ios::binary);
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", pid);
    out << text;
  }
  ~LockFile() { std::remove(path_.c_str()); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A pid that names no process: a child that has already ended and been reaped.
inline int dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return static_cast<int>(pid);
}

}  // namespace vantrel::test
