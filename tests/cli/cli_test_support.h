// Helpers for the end-to-end tests of vantrel-cli: a temporary installation
// (settings and a generated HEX file) and the real program run as a child
// process with its output captured.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/hex_file.h"
#include "tests/support/hex_text.h"

extern char** environ;

namespace vantrel::test {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string hex_record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
  return testing::hex_record(type, address, data) + "\r\n";
}

// A temporary program folder with Data/Vantrel.ini and Data/fw.hex: the
// part-number record at address 0, then `size` bytes of made-up program.
class Installation {
 public:
  Installation(std::uint32_t hex_part_number, std::size_t size, std::optional<std::uint32_t> force_sn = {}) {
    char pattern[] = "/tmp/vantrel-cli-test-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(dir_ / "Data");
    std::ofstream ini(dir_ / "Data" / "Vantrel.ini", std::ios::binary);
    ini << "[Vantrel]\r\nHEXFileName=fw.hex\r\nHexFileVersion=1.0\r\n";
    if (force_sn) ini << "ForceSN=" << *force_sn << "\r\n";
    ini.close();

    std::string hex = testing::part_number_record(hex_part_number) + "\r\n";
    std::uint32_t state = 0x2468ACE1u;
    for (std::size_t address = 6; address < size; address += 16) {
      std::vector<std::uint8_t> data;
      for (std::size_t i = address; i < std::min(size, address + 16); ++i) {
        state = state * 1103515245u + 12345u;
        data.push_back(static_cast<std::uint8_t>((state >> 16) % 255));  // never a 0xFF run
      }
      hex += hex_record(0, static_cast<std::uint16_t>(address), data);
    }
    hex += ":00000001FF\r\n";
    std::ofstream(hex_path(), std::ios::binary) << hex;
  }
  ~Installation() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path hex_path() const { return dir_ / "Data" / "fw.hex"; }

  // The bytes an upload must deliver: image[0, extent).
  std::vector<std::uint8_t> expected_upload() const {
    auto image = std::make_unique<FirmwareImage>();
    std::uint32_t part = 0;
    if (!load_hex_file(hex_path().string(), *image, part)) return {};
    find_upload_extent(*image);
    return std::vector<std::uint8_t>(image->bytes.begin(), image->bytes.begin() + image->extent);
  }

 private:
  std::filesystem::path dir_;
};

// vantrel-cli (or another program) run as a child process, stdout and
// stderr going to files.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) : Child(std::string(VANTREL_BIN_DIR) + "/vantrel-cli", args) {}
  // `program` with `args`; `program` is a path, not looked up in PATH.
  Child(const std::string& program, const std::vector<std::string>& args) {
    char pattern[] = "/tmp/vantrel-cli-out-XXXXXX";
    out_dir_ = ::mkdtemp(pattern);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (out_dir_ / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (out_dir_ / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(out_dir_, ignored);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit code, or -1 when the child did not end by itself within `limit`
  // (it is killed then) or ended by a signal.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = status;
      } else if (std::chrono::steady_clock::now() >= until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        status_ = -1;
        return -1;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return *status_ != -1 && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
  }

  std::string out() const { return read_text(out_dir_ / "out"); }
  // Standard error as the user sees it from any build: without the
  // diagnostic trace that a diagnostic build writes there.
  std::string err() const {
#ifdef VANTREL_DIAGNOSTIC_TRACE
    return without_trace(raw_err());
#else
    return raw_err();
#endif
  }
  std::string raw_err() const { return read_text(out_dir_ / "err"); }

  // `text` without the trace's block texts ("New" ... "MyChecksum = <n>").
  static std::string without_trace(std::string text) {
    for (std::size_t at = text.find("New\n\n"); at != std::string::npos; at = text.find("New\n\n", at)) {
      const std::size_t sum = text.find("\nMyChecksum = ", at);
      if (sum == std::string::npos) break;
      const std::size_t end = text.find('\n', sum + 1);
      text.erase(at, (end == std::string::npos ? text.size() : end + 1) - at);
    }
    return text;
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
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_dir_;
};

}  // namespace vantrel::test
