#include "platform/win32/port_support_win32.h"

namespace vantrel {

PortSupport::PortSupport(PortClosing closing) : impl_(std::make_unique<Impl>(closing)) {}
// A port closing on a thread of its own would be cut short if the process
// ended now.
PortSupport::~PortSupport() { wait_for_background_closes(); }
PortProvider& PortSupport::ports() { return impl_->guarded; }
PortProvider& PortSupport::system_ports() { return impl_->win_ports; }
PortDiagnosis& PortSupport::diagnosis() { return impl_->diagnosis; }
void PortSupport::leave_sharers_to_caller() { impl_->guarded.look_for_sharers_on_open(false); }
int PortSupport::closing_in_background() const { return ports_closing_in_background(); }

}  // namespace vantrel
