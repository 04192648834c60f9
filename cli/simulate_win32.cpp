// vantrel-cli simulate on Windows: the simulated controller plays its part on
// a pseudo-terminal, which Windows does not have. It runs on Linux; a
// Windows installer reaches it through a serial link (or, under wine, a COM
// port mapped to its terminal).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace vantrel::cli {

int simulate(const std::vector<std::string>& args) {
  // Its options mean nothing here: only --help is answered, and nothing is
  // refused before the one thing that matters is said.
  if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; })) {
    std::fputs(usage().c_str(), stdout);
    return kExitOk;
  }
  std::fputs("error: simulate needs a pseudo-terminal, which Windows does not have; run the simulated\n"
             "controller on Linux (vantrel-cli simulate) and connect to it through a serial port\n",
             stderr);
  return kExitPortFailed;
}

}  // namespace vantrel::cli
