// A program run as a child process by the tests and the benchmarks: its
// standard output and error go to files of its own (read while it runs or
// after), standard input is /dev/null or a pipe the test types into
// (Input::Typed, type()), and the environment is the test's
// with extra "NAME=value" entries. wait() gives the exit code within a time
// limit (the child is killed after it), and what the child cost: wall time
// from start to exit and the CPU time the system charged to it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vantrel::test {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ChildProcess {
 public:
  enum class Input { None, Typed };

  // `program` is a path, not looked up in PATH; `args` come after it.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extra_env = {}, Input input = Input::None) {
    char pattern[] = "/tmp/vantrel-child-XXXXXX";
    out_dir_ = ::mkdtemp(pattern);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    environment.insert(environment.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int typed[2] = {-1, -1};
    if (input == Input::Typed && ::pipe2(typed, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, typed[0], STDIN_FILENO);
      typed_ = typed[1];
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    started_at_ = std::chrono::steady_clock::now();
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (typed[0] >= 0) ::close(typed[0]);
  }
  ~ChildProcess() {
    end_input();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(out_dir_, ignored);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // Input::Typed: writes `text` to the child's standard input, as typed.
  bool type(const std::string& text) {
    return typed_ >= 0 && ::write(typed_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Input::Typed: the input ends (as Ctrl-D does).
  void end_input() {
    if (typed_ >= 0) ::close(typed_);
    typed_ = -1;
  }
  pid_t pid() const { return pid_; }

  // The exit code, or -1 when the child did not end by itself within `limit`
  // of this call (it is killed then) or ended by a signal.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    if (pid_ <= 0) return -1;
    const auto until = std::chrono::steady_clock::now() + limit;
    // A pidfd wakes us the moment the child ends, so that wall_s() is exact;
    // without one (an old kernel), look every few milliseconds.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    while (!status_) {
      int status = 0;
      rusage usage{};
      if (::wait4(pid_, &status, WNOHANG, &usage) == pid_) {
        wall_s_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at_).count();
        user_s_ = seconds(usage.ru_utime);
        sys_s_ = seconds(usage.ru_stime);
        status_ = status;
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        status_ = -1;
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
      if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 5)));
      }
    }
    if (pidfd >= 0) ::close(pidfd);
    return *status_ != -1 && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
  }

  // What the ended child cost (after wait()): seconds from start to exit,
  // and of CPU in user and system mode.
  double wall_s() const { return wall_s_; }
  double user_s() const { return user_s_; }
  double sys_s() const { return sys_s_; }

  std::string out() const { return read_text(out_path()); }
  std::string raw_err() const { return read_text(err_path()); }

  // Whether the running child catches `signal` (has its handler installed),
  // as /proc says; waits up to `limit` for it. A signal sent before that
  // would end the child instead of reaching its handler.
  bool catches(int signal, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        if ((caught >> (signal - 1)) & 1u) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  // The first line of stdout, once it has been written (empty after `limit`).
  std::string first_line(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const std::string text = out();
      const std::size_t nl = text.find('\n');
      if (nl != std::string::npos) return text.substr(0, nl);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

 private:
  static double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  }
  std::filesystem::path out_path() const { return out_dir_ / "out"; }
  std::filesystem::path err_path() const { return out_dir_ / "err"; }

  int typed_ = -1;  // the write end of the child's standard input (Input::Typed)
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_dir_;
  std::chrono::steady_clock::time_point started_at_;
  double wall_s_ = 0;
  double user_s_ = 0;
  double sys_s_ = 0;
};

}  // namespace vantrel::test
