/*
 * Maps each FailKind to a stable key and back through one table, tells which kinds ask the port
 * diagnosis what it knows, and turns an UploadOutcome into words and an exit code. kind_reason()
 * is the shared core: reason() appends the diagnosis lines to it, and summary() wraps it for a
 * closing line.
 */
#include "core/upload_outcome.h"

#include <array>

namespace vantrel {
namespace {

// Both lookups scan this one table, so a key and its kind always stay in step; a kind left out of
// it would come back as "unexpected".
constexpr std::array<std::pair<FailKind, std::string_view>, 7> kKeys{{
    {FailKind::WrongController, "wrong_controller"},
    {FailKind::Refused, "refused"},
    {FailKind::NoResponse, "no_response"},
    {FailKind::PortLost, "port_lost"},
    {FailKind::PortUnavailable, "port_unavailable"},
    {FailKind::Cancelled, "cancelled"},
    {FailKind::Unexpected, "unexpected"},
}};

}  // namespace

std::string_view fail_kind_key(FailKind kind) {
  for (const auto& [k, key] : kKeys) {
    if (k == kind) return key;
  }
  return "unexpected";
}

// Exact, case-sensitive comparison: "refused" gives Refused, while "Refused" or an unknown key
// gives nothing.
std::optional<FailKind> fail_kind_from_key(std::string_view key) {
  for (const auto& [kind, k] : kKeys) {
    if (k == key) return kind;
  }
  return std::nullopt;
}

std::optional<PortTrouble> port_trouble(FailKind kind) {
  switch (kind) {
    case FailKind::Refused: return PortTrouble::Refused;
    case FailKind::NoResponse: return PortTrouble::NoResponse;
    case FailKind::PortLost: return PortTrouble::Vanished;
    case FailKind::PortUnavailable: return PortTrouble::OpenFailed;
    // WrongController, Cancelled and Unexpected do not blame the port, so nothing is asked.
    default: return std::nullopt;
  }
}

std::string UploadOutcome::kind_reason() const {
  if (pass) return {};
  // Only the kinds that append `at` show the block: a Refused outcome with block 3 reads "refused
  // at block 3", and without a block just "refused".
  const std::string at = block ? " at block " + std::to_string(*block) : std::string();
  switch (kind) {
    case FailKind::WrongController: return "wrong controller";
    case FailKind::Refused: return "refused" + at;
    case FailKind::NoResponse: return "no response" + at;
    case FailKind::PortLost: return "port lost" + at;
    case FailKind::PortUnavailable:
      // system_reason only appears here; a PortLost outcome keeps its reason in the data but not
      // in these words.
      return system_reason.empty() ? "port could not be opened" : "port could not be opened: " + system_reason;
    case FailKind::Cancelled: return "cancelled";
    case FailKind::Unexpected: break;
  }
  return "unexpected end";
}

std::string UploadOutcome::reason() const {
  std::string text = kind_reason();
  if (pass) return text;
  // For example "no response at block 2; held by minicom (pid 4242)".
  for (const std::string& line : diagnosis) text += "; " + line;
  return text;
}

std::string UploadOutcome::summary() const { return pass ? "uploaded" : "not uploaded: " + kind_reason(); }

int UploadOutcome::exit_code() const {
  if (pass) return kExitOk;
  switch (kind) {
    case FailKind::WrongController: return kExitWrongController;
    case FailKind::Refused: return kExitNak;
    case FailKind::NoResponse:
    // A lost port and a silent controller share the no-response exit code.
    case FailKind::PortLost: return kExitNoResponse;
    case FailKind::PortUnavailable: return kExitPortFailed;
    case FailKind::Cancelled: return kExitCancelled;
    case FailKind::Unexpected: break;
  }
  // Unexpected, and any value outside the enum, gives kExitUnexpected.
  return kExitUnexpected;
}

}  // namespace vantrel
