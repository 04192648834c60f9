/*
 * Converts a pace to its name and back. Parsing reuses pace_name(), so both directions share one
 * spelling, and the comparison goes through same_name.
 */
#include "core/upload_pace.h"

#include "core/install_config.h"

namespace vantrel {

std::string_view pace_name(UploadPace pace) {
  switch (pace) {
    case UploadPace::Faithful: return "faithful";
    case UploadPace::Fast: return "fast";
  }
  return "?";
}

std::optional<UploadPace> pace_from_name(std::string_view name) {
  for (const UploadPace pace : {UploadPace::Faithful, UploadPace::Fast}) {
    const std::string_view known = pace_name(pace);
    if (same_name(name, known)) return pace;
  }
  return std::nullopt;
}

}  // namespace vantrel
