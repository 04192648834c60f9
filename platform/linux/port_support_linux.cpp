#include "platform/linux/port_support_linux.h"

namespace vantrel {

PortSupport::Impl::Impl()
    : facts([this] { return modem_manager.running(); }),
      diagnosis(facts),
      guarded(qt_ports, diagnosis, &modem_manager,
              [this](const std::string& name) { return modem_manager_uid(facts, port_device_path(name)); }) {}

PortSupport::PortSupport() : impl_(std::make_unique<Impl>()) {}
PortSupport::~PortSupport() = default;
PortProvider& PortSupport::ports() { return impl_->guarded; }
PortProvider& PortSupport::system_ports() { return impl_->qt_ports; }
PortDiagnosis& PortSupport::diagnosis() { return impl_->diagnosis; }

}  // namespace vantrel
