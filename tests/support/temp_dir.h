// A folder of the test's own under /tmp, removed with everything in it when
// the test is done.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace vantrel::test {

class TempDir {
 public:
  // `prefix` names the folder after the test that made it: /tmp/<prefix>-XXXXXX.
  explicit TempDir(const std::string& prefix = "vantrel-test") {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  // The path of `name` in the folder.
  std::string operator/(const std::string& name) const { return (dir_ / name).string(); }
  // Writes `text` to `name` in the folder, as it is.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace vantrel::test
