// vantrel-cli upload and list: the installer's upload from the command line,
// to one controller or to several at once.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/terminal.h"
#include "cli/console_owner.h"
#include "platform/system_ports.h"
#include "core/hex_file.h"
#include "platform/port_support.h"
#include "core/installation.h"
#include "platform/debug_output.h"
#include "platform/main_loop.h"

namespace vantrel::cli {
namespace {

// One controller's run. The sequence refers to the owner, so it goes first.
struct PortRun {
  std::string name;
  // Filled either at open failure or from the owner's outcome when the run ends; a run never
  // started keeps the default.
  UploadOutcome outcome;
  // Null when the port did not open; later loops use this as the sign that a run is live.
  std::unique_ptr<ConsoleOwner> owner;
  std::unique_ptr<UploadSequence> sequence;
};

// Message 4, what the port diagnosis found, and the system's reason below.
void report_open_failure(const std::string& name, const OpenResult& opened, bool several) {
  // With several ports the headline carries the port name, e.g. "COM3: ".
  const std::string prefix = several ? name + ": " : "";
  // The message is printed by its length with %.*s, so it does not need to end in a NUL.
  std::fprintf(stderr, "error: %s%.*s\n", prefix.c_str(),
               static_cast<int>(message_text(MessageId::PortOpenFailed).size()),
               message_text(MessageId::PortOpenFailed).data());
  for (const std::string& line : opened.diagnosis) std::fprintf(stderr, "  %s: %s\n", name.c_str(), line.c_str());
  std::fprintf(stderr, "  %s: %s\n", name.c_str(), opened.reason.c_str());
}

}  // namespace

std::optional<Installation> load_upload_installation(const std::string& program_dir,
                                                     const std::optional<std::string>& hex) {
  Installation installation = load_installation(program_dir, hex);
  // A failed load is reported with the one-line form of the HEX file message, and the caller exits
  // with kExitLoadFailed.
  if (!installation.load) {
    std::fprintf(stderr, "error: %s\n", hex_file_message(installation.hex_path, installation.load).line_text().c_str());
    return std::nullopt;
  }
  // An extent of 0 is reported as a file that fills the whole program memory and leaves no empty
  // block to end the upload with.
  if (installation.image->extent == 0) {
    std::fprintf(stderr, "error: %s\n", hex_no_end_block_message(installation.hex_path).line_text().c_str());
    return std::nullopt;
  }
  return installation;
}

int list_ports(const std::vector<std::string>& args) {
  CommandLine command_line;
  bool long_form = false;
  bool json = false;
  command_line.app().add_flag("--long", long_form);
  command_line.app().add_flag("--json", json);
  // parse gives an exit code when parsing ends the command itself, and nothing when the command
  // should carry on.
  if (const auto end = command_line.parse(args)) return *end;
  SystemPortProvider provider;
  // --json implies the long listing.
  if (long_form || json) return list_long(provider.list_serial_ports(), json);
  for (const std::string& name : provider.list_serial_ports()) std::printf("%s\n", name.c_str());
  return kExitOk;
}

int upload(const std::vector<std::string>& args) {
  CommandLine command_line;
  std::vector<std::string> ports;
  InstallationOptions chosen;
  bool trace = false;
  command_line.repeatable("--port", ports);
  add_installation_options(command_line, chosen);
  command_line.app().add_flag("--trace", trace);
  if (const auto end = command_line.parse(args)) return *end;
  if (ports.empty()) return bad_arguments("upload needs at least one --port NAME");
  // Both have been checked while parsing.
  const std::string program_dir = chosen.program_dir.value_or(executable_dir());
  const std::optional<std::string>& hex_override = chosen.hex;
  // A part number that parse_u32 rejects becomes nullopt, so the installation's expected part
  // number is used below.
  const std::optional<std::uint32_t> part_override = chosen.part ? parse_u32(*chosen.part) : std::nullopt;
  // An unknown pace name falls back to Faithful, the same as no name at all.
  const UploadPace pace = chosen.pace ? pace_from_name(*chosen.pace).value_or(UploadPace::Faithful)
                                      : UploadPace::Faithful;

  // The image and the expected part number, as the installer finds them.
  const std::optional<Installation> installation = load_upload_installation(program_dir, hex_override);
  if (!installation) return kExitLoadFailed;
  const FirmwareImage* image = installation->image.get();
  const std::uint32_t part_number = part_override.value_or(installation->expected_part_number);

  // The loop goes first: the owners use it until they are destroyed.
  const std::unique_ptr<MainLoop> loop = make_main_loop();
  const bool several = ports.size() > 1;
  Console console(stdout_is_terminal(), several);
  SystemClock clock;
  PortSupport support;
  PortProvider& provider = support.ports();

  // Sized once and never resized, so the references to runs[i] captured by the on_end handlers
  // below stay valid.
  std::vector<PortRun> runs(ports.size());
  std::size_t running = 0;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    PortRun& run = runs[i];
    run.name = ports[i];
    OpenResult opened = provider.open_port(run.name);
    if (!opened.port) {
      report_open_failure(run.name, opened, several);
      run.outcome.kind = FailKind::PortUnavailable;
      run.outcome.system_reason = opened.reason;
      run.outcome.diagnosis = opened.diagnosis;
      // A failed port gets no owner and no sequence, so it is skipped by the loop and only counts
      // in the summary and the exit code.
      continue;
    }
    // Another program has the port open too: said before the upload starts.
    for (const std::string& line : opened.diagnosis) {
      std::fprintf(stderr, "warning: %s: %s\n", run.name.c_str(), line.c_str());
    }
    run.owner = std::make_unique<ConsoleOwner>(run.name, console, *loop);
    run.owner->explain_with(provider);
    run.sequence = std::make_unique<UploadSequence>(*run.owner, clock);
    run.sequence->set_pace(pace);
    if (TraceSink sink = make_trace_sink(trace)) run.sequence->set_trace(std::move(sink));
    run.owner->run(*run.sequence);
    // The sequence has the port and the image now but does not start; starting waits until every
    // on_end handler is registered.
    run.sequence->attach(std::move(opened.port), *image, part_number);
    console.add(run.owner.get());
    ++running;
  }

  // When no port opened, the loop never runs, and the results below come from the recorded open
  // failures.
  if (running > 0) {
    for (PortRun& run : runs) {
      if (!run.owner) continue;
      run.owner->on_end([&run, &running, &loop] {
        run.outcome = run.owner->outcome();
        run.sequence.reset();  // closes the port if it is still open
        // The last run to end stops the loop; running counts only runs with an owner.
        if (--running == 0) loop->quit();
      });
    }
    for (PortRun& run : runs) {
      if (run.sequence) run.sequence->start();
    }
    // The first interrupt asks every live owner to stop; each run then ends through its on_end
    // handler, which brings running down to zero.
    loop->run([&runs] {
      for (PortRun& run : runs) {
        if (run.owner) run.owner->interrupt();
      }
    });
    console.finish();
  }

  int code = kExitOk;
  for (const PortRun& run : runs) {
    if (several) std::printf("%s: %s\n", run.name.c_str(), run.outcome.summary().c_str());
    // The first failing run in --port order decides the code: with A succeeding, B failing with X
    // and C with Y, the result is X.
    if (code == kExitOk && run.outcome.exit_code() != kExitOk) code = run.outcome.exit_code();
  }
  // Flushed here so the summaries are written before the caller's exit code takes effect.
  std::fflush(stdout);
  return code;
}

}  // namespace vantrel::cli
