// The port watch on Windows: not there yet. The station's slots would come
// from the serial-port map (RegNotifyChangeKeyValue on
// HARDWARE\DEVICEMAP\SERIALCOMM); until then the station says so.
#include "cli/port_watch.h"

namespace vantrel::cli {

std::unique_ptr<PortWatch> make_port_watch(PortWatchSpec, PortWatchHandler, std::string* error) {
  if (error) *error = "the station runs on Linux only in this version (watching COM ports is still to come)";
  return nullptr;
}

}  // namespace vantrel::cli
