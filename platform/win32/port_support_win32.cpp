#include "platform/win32/port_support_win32.h"

namespace vantrel {

// Win32 ports always close where they are closed (PortClosing::Blocking).
PortSupport::PortSupport(PortClosing) : impl_(std::make_unique<Impl>()) {}
PortSupport::~PortSupport() = default;
PortProvider& PortSupport::ports() { return impl_->guarded; }
PortProvider& PortSupport::system_ports() { return impl_->win_ports; }
PortDiagnosis& PortSupport::diagnosis() { return impl_->diagnosis; }
int PortSupport::closing_in_background() const { return 0; }

}  // namespace vantrel
