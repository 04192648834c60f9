// The millisecond clock of the upload sequence on Windows: the system's
// uptime counter, which wraps after about 49.7 days. The sequence compares
// times by unsigned difference, so the wrap does no harm.
#pragma once

#include <windows.h>

#include "core/upload_sequence.h"

namespace vantrel {

class TickCountClock final : public Clock {
 public:
  std::uint32_t now_ms() override { return static_cast<std::uint32_t>(GetTickCount()); }
};

}  // namespace vantrel
