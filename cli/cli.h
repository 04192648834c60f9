// vantrel-cli: subcommands of the command-line tool. Each returns the
// process exit code.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/installation.h"
#include "core/port_details.h"
#include "core/upload_outcome.h"

namespace vantrel::cli {

// The exit codes (core/upload_outcome.h), as cli::kExit...
using vantrel::ExitCode;
using enum vantrel::ExitCode;

int run(int argc, char** argv);
int inspect(const std::vector<std::string>& args);
int list_ports(const std::vector<std::string>& args);
int upload(const std::vector<std::string>& args);
int simulate(const std::vector<std::string>& args);
int doctor(const std::vector<std::string>& args);
int records(const std::vector<std::string>& args);
int station(const std::vector<std::string>& args);
// `list --long` and `list --json`: each port with what the system tells about it.
int list_long(const std::vector<std::string>& names, bool json);
// What they print for ports (by name) and their details.
std::string list_long_text(const std::vector<std::pair<std::string, PortDetails>>& ports, bool json);

// The installation as `upload` and `station` take it: the settings of
// `program_dir` and the HEX file (`hex` when given). Nothing, after saying
// why on standard error, when the HEX file does not load or has no end
// block; the command then ends with kExitLoadFailed.
std::optional<Installation> load_upload_installation(const std::string& program_dir,
                                                     const std::optional<std::string>& hex);

// Usage text of the whole tool.
std::string usage();

}  // namespace vantrel::cli
