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
#include "cli/command_line.h"
#include "cli/simulate_bench.h"
#include "core/hex_image.h"
#include "core/installation.h"
#include "sim/simulated_controller.h"

namespace vantrel::cli {
namespace {

// The wait given to each wait_finished call, so a stop signal is looked at between waits.
constexpr std::uint32_t kStopPollMs = 100;  // milliseconds between looks for a stop signal

// Written only by on_stop; sig_atomic_t and volatile let the loop see the handler's write. It is
// reset before the handlers are installed.
volatile std::sig_atomic_t g_stop = 0;

extern "C" void on_stop(int) { g_stop = 1; }

// Every fault's name joined with ", " in kAllFaults order, for the --fault error.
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
  // --bench anywhere hands all the arguments to simulate_bench before parsing, so bench options
  // such as --slots are not refused here.
  for (const std::string& arg : args) {
    if (arg == "--bench" || arg.rfind("--bench=", 0) == 0) return simulate_bench(args);
  }
  CommandLine command_line;
  CLI::App& app = command_line.app();
  sim::SimOptions sim_options;
  std::optional<std::uint32_t> part;
  std::optional<std::string> fault, program_dir, image_out;
  app.add_option("--part", part)->transform(u32_number("a number (decimal or 0x hex)"));
  app.add_option("--fault", fault)->check(accepted_or(
      [](const std::string& name) { return sim::fault_from_name(name).has_value(); },
      [](const std::string& name) { return "names an unknown fault '" + name + "' (one of: " + fault_names() + ")"; }));
  app.add_option("--program-dir", program_dir);
  app.add_option("--image-out", image_out);
  app.add_option("--block", sim_options.block)->transform(u32_number());
  app.add_option("--delay-ms", sim_options.delay_ms)->transform(u32_number());
  app.add_option("--pieces", sim_options.pieces)->transform(u32_number());
  app.add_option("--piece-gap-ms", sim_options.piece_gap_ms)->transform(u32_number());
  app.add_option("--flash-ms", sim_options.flash_write_ms)->transform(u32_number());
  app.add_flag("--wire-time", sim_options.wire_time);
  if (const auto end = command_line.parse(args)) return *end;
  // Without --part the number comes from part_number_to_report on the program folder, by default
  // the executable's own.
  sim_options.part_number = part ? *part : part_number_to_report(program_dir.value_or(executable_dir()));
  // The dereference holds because --fault's check accepted only names fault_from_name knows.
  if (fault) sim_options.fault = *sim::fault_from_name(*fault);

  sim::SimulatedController controller(sim_options);
  std::string error;
  // A controller that cannot start ends with kExitPortFailed before anything is printed to stdout.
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
  // Ends when the controller finishes or a stop signal arrives; in either case stop is called
  // before report is read.
  while (!g_stop && !controller.wait_finished(kStopPollMs)) {
  }
  controller.stop();
  const sim::SimReport report = controller.report();

  // Part number 123 prints as "123 (0x0000007B)".
  std::printf("part number: %" PRIu32 " (0x%08" PRIX32 ")%s\n", sim_options.part_number,
              sim_options.part_number, report.part_number_requested ? " requested" : " never requested");
  std::printf("upload requested: %s\n", report.upload_requested ? "yes" : "no");
  std::printf("blocks received: %" PRIu32 "\n", report.blocks);
  std::printf("bad checksums: %" PRIu32 "\n", report.bad_checksums);
  std::printf("completed: %s\n", report.completed ? "yes" : report.hung_up ? "no (hung up)" : "no");
  for (const std::string& problem : report.problems) std::printf("problem: %s\n", problem.c_str());
  std::fflush(stdout);

  if (image_out) {
    // The image is written whatever the outcome; a failed open, short write or failed close each
    // return kExitUnexpected.
    std::FILE* out = std::fopen(image_out->c_str(), "wb");
    bool written = out != nullptr &&
                   std::fwrite(report.image.data(), 1, report.image.size(), out) == report.image.size();
    if (out != nullptr && std::fclose(out) != 0) written = false;
    if (!written) {
      std::fprintf(stderr, "error: cannot write %s\n", image_out->c_str());
      return kExitUnexpected;
    }
  }
  // Clean needs all three: a completed upload, no problems and no bad checksums.
  const bool clean = report.completed && report.problems.empty() && report.bad_checksums == 0;
  return clean ? kExitOk : kExitUnexpected;
}

}  // namespace vantrel::cli
