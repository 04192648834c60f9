// The controllers an upload meets, each with what `vantrel-cli upload` must
// end with: one table for the Linux program and for the Windows program
// under wine, so that both are held to the same results and messages.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "core/messages.h"
#include "sim/simulated_controller.h"

namespace vantrel::test {

constexpr std::uint32_t kFaultCasePart = 0x00B00417;
constexpr std::size_t kFaultCaseImage = 1000;  // bytes: data blocks 0 to 3 and the all-0xFF one

struct UploadFaultCase {
  const char* name;
  sim::SimOptions sim;
  int exit_code;
  // What stderr must be exactly, line ends made Unix ones; {port} stands for
  // the port's name.
  std::string stderr_text;
  // The controller hangs up: the upload ends at once, not at the answer
  // deadline, and stderr_text is followed by the system's reason.
  bool device_gone = false;
  // Also run against the Windows build under wine (each run there costs a
  // wine start, so the table's main cases only).
  bool on_windows = false;
};

inline void PrintTo(const UploadFaultCase& c, std::ostream* os) { *os << c.name; }

inline sim::SimOptions fault_case_controller(sim::Fault fault, std::uint32_t block = 0,
                                             std::uint32_t part = kFaultCasePart) {
  sim::SimOptions o;
  o.part_number = part;
  o.fault = fault;
  o.block = block;
  o.delay_ms = 300;  // slow-answer
  o.pieces = 4;      // split-reply
  o.piece_gap_ms = 120;
  return o;
}

inline std::string error_line(MessageId id) { return "error: " + std::string(message_text(id)) + "\n"; }

inline std::vector<UploadFaultCase> upload_fault_cases() {
  using sim::Fault;
  const auto with = [](Fault fault, std::uint32_t block = 0, std::uint32_t part = kFaultCasePart) {
    return fault_case_controller(fault, block, part);
  };
  const std::string refused = error_line(MessageId::ControllerRefused);
  const std::string no_response = error_line(MessageId::NoResponse);
  const std::string wrong = "Controller Type=11535384 Software Type=11535383\n";
  return {
      {"None", with(Fault::None), cli::kExitOk, "", false, true},
      // Bytes queued before the open are dropped, not taken for the answer.
      {"StaleBytes", with(Fault::StaleBytes), cli::kExitOk, "", false, true},
      {"SplitReply", with(Fault::SplitReply), cli::kExitOk, ""},
      {"SlowAnswer", with(Fault::SlowAnswer), cli::kExitOk, ""},
      {"ExtraBytesAfterReply", with(Fault::ExtraBytesAfterReply), cli::kExitOk, ""},
      {"NakUploadRequest", with(Fault::NakUploadRequest), cli::kExitNak, refused},
      {"NakBlock", with(Fault::NakBlock, 2), cli::kExitNak, refused, false, true},
      {"NeverAnswer", with(Fault::NeverAnswer), cli::kExitNoResponse, no_response, false, true},
      {"GarbageAnswer", with(Fault::GarbageAnswer), cli::kExitNoResponse, no_response},
      {"SilentAtBlock", with(Fault::SilentAtBlock, 1), cli::kExitNoResponse, no_response},
      {"HangUpAtBlock", with(Fault::HangUpAtBlock, 1), cli::kExitNoResponse, no_response + "error: {port}: ", true,
       true},
      {"DoubleAck", with(Fault::DoubleAck), cli::kExitOk, ""},
      // A doubled answer must not hide a NAK.
      {"DoubleAckThenNakForTheLastBlock", with(Fault::DoubleAckThenNak, 3), cli::kExitNak, refused},
      {"DoubleAckThenNakForAMiddleBlock", with(Fault::DoubleAckThenNak, 2), cli::kExitNak, refused},
      {"WrongController", with(Fault::None, 0, 0x00B00418), cli::kExitWrongController, wrong, false, true},
  };
}

// `text` with every {port} replaced by `port`.
inline std::string with_port(std::string text, const std::string& port) {
  for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}", at + port.size())) {
    text.replace(at, 6, port);
  }
  return text;
}

}  // namespace vantrel::test
