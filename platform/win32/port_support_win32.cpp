#include "platform/win32/port_support_win32.h"

namespace vantrel {

PortSupport::PortSupport() : impl_(std::make_unique<Impl>()) {}
PortSupport::~PortSupport() = default;
PortProvider& PortSupport::ports() { return impl_->guarded; }
PortProvider& PortSupport::system_ports() { return impl_->win_ports; }
PortDiagnosis& PortSupport::diagnosis() { return impl_->diagnosis; }

}  // namespace vantrel
