// The millisecond clock of the upload sequence on a monotonic Qt timer.
#pragma once

#include <QElapsedTimer>

#include "core/upload_sequence.h"

namespace vantrel {

class SteadyClock final : public Clock {
 public:
  SteadyClock() { timer_.start(); }
  std::uint32_t now_ms() override { return static_cast<std::uint32_t>(timer_.elapsed()); }

 private:
  QElapsedTimer timer_;
};

}  // namespace vantrel
