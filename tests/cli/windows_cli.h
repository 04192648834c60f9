// vantrel-cli.exe run under wine from a Linux test program, inside the wine
// session of scripts/wine-session, and the fixture that insists on that
// session.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/cli_test_support.h"
#include "tests/support/wine_session.h"

namespace vantrel::test {

// vantrel-cli.exe under wine.
class WindowsCli : public Child {
 public:
  explicit WindowsCli(const std::vector<std::string>& args, Input input = Input::None)
      : Child(wine_launcher(), with_program(args), {}, input) {}

 private:
  static std::vector<std::string> with_program(std::vector<std::string> args) {
    args.insert(args.begin(), windows_program("vantrel-cli.exe"));
    return args;
  }
};

class WineSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_wine_session()) {
      GTEST_FAIL() << "run inside the wine session of scripts/wine-session (scripts/test does)";
    }
  }
};

}  // namespace vantrel::test
