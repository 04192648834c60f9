// vantrel-cli simulate --bench DIR: a fixture of simulated boards whose
// ports appear and disappear as links in DIR (Linux).
#pragma once

#include <string>
#include <vector>

namespace vantrel::cli {

int simulate_bench(const std::vector<std::string>& args);

}  // namespace vantrel::cli
