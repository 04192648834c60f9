/*
 * Builds the Linux parts of PortSupport in one Impl and hands out its members: ports() returns the
 * guarded provider, system_ports() the bare Qt provider beneath it.
 */
#include "platform/linux/port_support_linux.h"

namespace vantrel {

// Members are built in declaration order, so qt_ports and modem_manager exist before facts,
// diagnosis and guarded capture them.
PortSupport::Impl::Impl(PortClosing closing)
    : qt_ports(closing),
      facts([this] { return modem_manager.running(); }),
      diagnosis(facts),
      guarded(qt_ports, diagnosis, &modem_manager,
              [this](const std::string& name) { return modem_manager_uid(facts, port_device_path(name)); }) {}

PortSupport::PortSupport(PortClosing closing) : impl_(std::make_unique<Impl>(closing)) {}
PortSupport::~PortSupport() = default;
PortProvider& PortSupport::ports() { return impl_->guarded; }
PortProvider& PortSupport::system_ports() { return impl_->qt_ports; }
PortDiagnosis& PortSupport::diagnosis() { return impl_->diagnosis; }
// Affects only the guarded provider; system_ports() never looked for sharers.
void PortSupport::leave_sharers_to_caller() { impl_->guarded.look_for_sharers_on_open(false); }
int PortSupport::closing_in_background() const { return ports_closing_in_background(); }

}  // namespace vantrel
