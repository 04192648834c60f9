/*
 * Options are read by removal: take, take_all and flag each strip the arguments they recognise
 * from args_, so whatever remains afterwards was not understood. finish must therefore come after
 * every option has been asked for; it reports the first value found missing, or else the first
 * left-over argument.
 */
#include "cli/options.h"

#include <cctype>
#include <cstdio>

#include "core/hex_image.h"

#include "cli/cli.h"

namespace vantrel::cli {

std::optional<std::uint32_t> parse_u32(const std::string& text) {
  // The 0x prefix counts only when digits follow it: "0x" alone is read as decimal and fails on
  // the 'x'.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const bool valid = hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
    if (!valid) return std::nullopt;
    value = value * (hex ? 16u : 10u) + hex_digit_value(c);
    // Checked after every digit, so "4294967296" fails at its last digit; the 64-bit sum cannot
    // wrap before this check.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::vector<std::string> Options::take_all(const std::string& name) {
  std::vector<std::string> values;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args_.size(); ++i) {
    const std::string& a = args_[i];
    if (a == name) {
      // A name with nothing after it is dropped and marks the whole line bad, but reading goes on,
      // so later values are still taken.
      if (i + 1 >= args_.size()) {
        bad_ = true;
        bad_what_ = "option " + name + " needs a value";
      } else {
        values.push_back(args_[++i]);
      }
    } else if (a.rfind(name + "=", 0) == 0) {
      values.push_back(a.substr(name.size() + 1));
    } else {
      rest.push_back(a);
    }
  }
  args_ = std::move(rest);
  return values;
}

std::optional<std::string> Options::take(const std::string& name) {
  auto values = take_all(name);
  if (values.empty()) return std::nullopt;
  return values.back();
}

bool Options::flag(const std::string& name) {
  bool found = false;
  std::erase_if(args_, [&](const std::string& a) { return a == name ? (found = true) : false; });
  return found;
}

bool Options::help() {
  // Both are taken out, whichever is there.
  const bool long_form = flag("--help");
  const bool short_form = flag("-h");
  return long_form || short_form;
}

bool Options::finish() {
  if (!bad_ && !args_.empty()) {
    bad_ = true;
    bad_what_ = "unexpected argument '" + args_.front() + "'";
  }
  if (bad_) std::fprintf(stderr, "vantrel-cli: %s\n\n%s", bad_what_.c_str(), usage().c_str());
  return !bad_;
}

}  // namespace vantrel::cli
