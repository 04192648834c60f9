// Helpers for the end-to-end tests of vantrel-cli: a temporary installation
// (settings and a generated HEX file) and the real program run as a child
// process with its output captured.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/hex_file.h"
#include "tests/support/child_process.h"
#include "tests/support/hex_text.h"

namespace vantrel::test {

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

// vantrel-cli run as a child process, stdout and stderr going to files.
class Child : public ChildProcess {
 public:
  explicit Child(const std::vector<std::string>& args, Input input = Input::None)
      : ChildProcess(std::string(VANTREL_BIN_DIR) + "/vantrel-cli", args, {}, input) {}
  using ChildProcess::ChildProcess;

  // Standard error as the user sees it from any build: without the
  // diagnostic trace that a diagnostic build writes there.
  std::string err() const {
#ifdef VANTREL_DIAGNOSTIC_TRACE
    return without_trace(raw_err());
#else
    return raw_err();
#endif
  }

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
};

}  // namespace vantrel::test
