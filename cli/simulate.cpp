// vantrel-cli simulate: a simulated controller on a pseudo-terminal, for
// trying the installer (or `vantrel-cli upload`) without hardware.
#include <signal.h>

#include <cctype>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/options.h"
#include "cli/simulate_bench.h"
#include "core/hex_image.h"
#include "core/installation.h"
#include "sim/simulated_controller.h"

namespace vantrel::cli {
namespace {

constexpr std::uint32_t kStopPollMs = 100;  // milliseconds between looks for a stop signal

volatile std::sig_atomic_t g_stop = 0;

extern "C" void on_stop(int) { g_stop = 1; }

std::string fault_names() {
  std::string names;
  for (sim::Fault fault : sim::kAllFaults) {
    if (!names.empty()) names += ", ";
    names += sim::fault_name(fault);
  }
  return names;
}

}  // namespace

int simulate(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--bench" || arg.rfind("--bench=", 0) == 0) return simulate_bench(args);
  }
  Options options(args);
  const auto part_text = options.take("--part");
  const auto fault_text = options.take("--fault");
  const std::string program_dir = options.take("--program-dir").value_or(executable_dir());
  const auto image_out = options.take("--image-out");
  struct NumberOption {
    const char* name;
    std::uint32_t* target;
  };
  sim::SimOptions sim_options;
  const NumberOption numbers[] = {
      {"--block", &sim_options.block},         {"--delay-ms", &sim_options.delay_ms},
      {"--pieces", &sim_options.pieces},       {"--piece-gap-ms", &sim_options.piece_gap_ms},
      {"--flash-ms", &sim_options.flash_write_ms},
  };
  std::vector<std::pair<const NumberOption*, std::string>> given;
  for (const NumberOption& n : numbers) {
    if (auto value = options.take(n.name)) given.emplace_back(&n, *value);
  }
  sim_options.wire_time = options.flag("--wire-time");
  if (options.help()) {
    std::fputs(usage().c_str(), stdout);
    return kExitOk;
  }
  if (!options.finish()) return kExitUsage;

  for (const auto& [option, text] : given) {
    const auto value = parse_u32(text);
    if (!value) {
      std::fprintf(stderr, "vantrel-cli: %s needs a number, not '%s'\n", option->name, text.c_str());
      return kExitUsage;
    }
    *option->target = *value;
  }
  if (part_text) {
    const auto value = parse_u32(*part_text);
    if (!value) {
      std::fprintf(stderr, "vantrel-cli: --part needs a number (decimal or 0x hex), not '%s'\n",
                   part_text->c_str());
      return kExitUsage;
    }
    sim_options.part_number = *value;
  } else {
    sim_options.part_number = part_number_to_report(program_dir);
  }
  if (fault_text) {
    const auto fault = sim::fault_from_name(*fault_text);
    if (!fault) {
      std::fprintf(stderr, "vantrel-cli: unknown fault '%s' (one of: %s)\n", fault_text->c_str(),
                   fault_names().c_str());
      return kExitUsage;
    }
    sim_options.fault = *fault;
  }

  sim::SimulatedController controller(sim_options);
  std::string error;
  if (!controller.start(&error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return kExitPortFailed;
  }
  // The first line is the port to upload to; whoever started us reads it at once.
  std::printf("%s\n", controller.port_name().c_str());
  std::fflush(stdout);

  g_stop = 0;
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  while (!g_stop && !controller.wait_finished(kStopPollMs)) {
  }
  controller.stop();
  const sim::SimReport report = controller.report();

  std::printf("part number: %" PRIu32 " (0x%08" PRIX32 ")%s\n", sim_options.part_number,
              sim_options.part_number, report.part_number_requested ? " requested" : " never requested");
  std::printf("upload requested: %s\n", report.upload_requested ? "yes" : "no");
  std::printf("blocks received: %" PRIu32 "\n", report.blocks);
  std::printf("bad checksums: %" PRIu32 "\n", report.bad_checksums);
  std::printf("completed: %s\n", report.completed ? "yes" : report.hung_up ? "no (hung up)" : "no");
  for (const std::string& problem : report.problems) std::printf("problem: %s\n", problem.c_str());
  std::fflush(stdout);

  if (image_out) {
    std::FILE* out = std::fopen(image_out->c_str(), "wb");
    bool written = out != nullptr &&
                   std::fwrite(report.image.data(), 1, report.image.size(), out) == report.image.size();
    if (out != nullptr && std::fclose(out) != 0) written = false;
    if (!written) {
      std::fprintf(stderr, "error: cannot write %s\n", image_out->c_str());
      return kExitUnexpected;
    }
  }
  const bool clean = report.completed && report.problems.empty() && report.bad_checksums == 0;
  return clean ? kExitOk : kExitUnexpected;
}

}  // namespace vantrel::cli
