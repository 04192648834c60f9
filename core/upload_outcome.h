// How one upload ended, as data, and what that means: its stable key, its
// wording and the process exit code. Decided here once for `vantrel-cli
// upload`, the station (its table, record and JSON events) and any window.
//
// The upload sequence fills the kind, the failing block and the reported
// part number as they happen (UploadSequence::outcome()); its owner adds
// what the port diagnosis found (core/port_diagnosis.h) while the port is
// still open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/port_diagnosis.h"

namespace vantrel {

// The process exit codes of vantrel-cli, and of a board's result.
enum ExitCode : int {
  kExitOk = 0,
  kExitUnexpected = 1,
  kExitUsage = 2,
  kExitLoadFailed = 3,
  kExitPortFailed = 4,
  kExitNak = 5,
  kExitNoResponse = 6,
  kExitWrongController = 7,
  kExitCancelled = 8,
};

enum class FailKind {
  WrongController,  // another part number: nothing was sent
  Refused,          // the controller answered with a refusal (NAK)
  NoResponse,       // no answer within the deadline
  PortLost,         // the port's device went away
  PortUnavailable,  // the port could not be opened
  Cancelled,        // stopped by the user or the station
  Unexpected,       // the upload ended without any of the above
};

// Stable keys for plant software ("wrong_controller", "refused",
// "no_response", "port_lost", "port_unavailable", "cancelled",
// "unexpected"), and back (nothing for an unknown key).
std::string_view fail_kind_key(FailKind kind);
std::optional<FailKind> fail_kind_from_key(std::string_view key);

// What the port diagnosis is asked about after a failure of this kind;
// nothing where the port is not to blame.
std::optional<PortTrouble> port_trouble(FailKind kind);

struct UploadOutcome {
  bool pass = false;
  FailKind kind = FailKind::Unexpected;        // when !pass
  std::optional<std::uint32_t> block;          // the failing data block, 1 for the first
  std::optional<std::uint32_t> part_reported;  // once a whole part-number reply came
  std::string system_reason;                   // PortUnavailable / PortLost: the system's reason
  // What the port diagnosis adds: "held by minicom (pid 4242)". At most two lines.
  std::vector<std::string> diagnosis;

  // The failure in a few words, e.g. "refused at block 3"; empty on a pass.
  std::string kind_reason() const;
  // kind_reason() followed by the diagnosis, each line after "; ", so that
  // it stays one line for a record or a table; empty on a pass.
  std::string reason() const;
  // "uploaded", or "not uploaded: " and kind_reason(), for a line that
  // sums up a run whose diagnosis was shown already.
  std::string summary() const;
  int exit_code() const;

  bool operator==(const UploadOutcome&) const = default;
};

}  // namespace vantrel
