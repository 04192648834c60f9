/*
 * Reads the command word from the arguments and runs inspect, the only command it knows. With no
 * command, or an unknown one, the usage text goes to stderr with the bad-arguments code; help
 * prints it to stdout with success.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace vantrel::cli {

std::string usage() {
  return "usage: vantrel-cli <command> [options]\n"
         "\n"
         "commands:\n"
         "  inspect [--program-dir DIR] [--hex FILE] [--image-out FILE]\n"
         "      load the settings and HEX file as the installer would, and report them\n"
         "\n"
         "  --help\n"
         "      show this text\n";
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(usage().c_str(), stderr);
    return kExitUsage;
  }
  // Copied rather than referenced, since the erase below destroys the element that front()
  // returned.
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(usage().c_str(), stdout);
    return kExitOk;
  }
  if (command == "inspect") return inspect(args);
  std::fprintf(stderr, "vantrel-cli: unknown command '%s'\n\n%s", command.c_str(), usage().c_str());
  return kExitUsage;
}

}  // namespace vantrel::cli
