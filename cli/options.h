// A small command-line option reader: "--name value" or "--name=value".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::cli {

// "123" or "0x7B" as an unsigned 32-bit number; nothing for anything else
// or a value beyond 32 bits.
std::optional<std::uint32_t> parse_u32(const std::string& text);

class Options {
 public:
  explicit Options(std::vector<std::string> args) : args_(std::move(args)) {}

  // Removes and returns the last value of option `name`.
  std::optional<std::string> take(const std::string& name);
  // Removes and returns every value of option `name`, in order.
  std::vector<std::string> take_all(const std::string& name);
  // Removes a flag without a value; true when it was there.
  bool flag(const std::string& name);
  // Whether --help or -h was given.
  bool help();
  // True when every argument was understood; otherwise reports the first
  // left-over one and the usage text on stderr.
  bool finish();

 private:
  std::vector<std::string> args_;
  bool bad_ = false;
  std::string bad_what_;
};

}  // namespace vantrel::cli
