/*
 * Wraps another PortProvider so that opening a port first refuses a port whose lock file names a
 * running process, then, while a stand-down service runs, asks it to leave the port's device alone
 * before the open, and attaches the port diagnosis to the result. A port opened under an accepted
 * stand-down is handed out inside StoodDownPort, whose close callback calls release(); release()
 * forgets the name and gives the device back. stood_down_ therefore holds exactly the names of
 * such ports still open, and explain() passes that flag on to the diagnosis. Probing checks the
 * lock but never asks for a stand-down.
 */
#include "core/port_stand_down.h"

#include <utility>

namespace vantrel {
namespace {

// An open port whose device the stand-down service leaves alone until the
// port is closed.
class StoodDownPort final : public SerialPort {
 public:
  // The port is closed before the service may touch the device again, also
  // when it closes in the background.
  StoodDownPort(PortHandle port, std::function<void()> release)
      : port_(std::move(port)), release_(std::move(release)) {
    // Registering release_ on the inner port here means the device is given back on close even if
    // the holder never calls when_closed() on this wrapper.
    port_->when_closed(release_);
  }
  // Resetting the inner handle closes it, which fires its close callback (release, then any caller
  // callback) while this wrapper still exists, or later from the event loop for a background
  // close.
  ~StoodDownPort() override { port_.reset(); }
  StoodDownPort(const StoodDownPort&) = delete;
  StoodDownPort& operator=(const StoodDownPort&) = delete;

  void set_line(std::uint32_t baud) override { port_->set_line(baud); }
  IoResult write_bytes(const std::uint8_t* data, std::size_t count) override { return port_->write_bytes(data, count); }
  std::size_t bytes_waiting() override { return port_->bytes_waiting(); }
  IoResult read_bytes(std::uint8_t* buffer, std::size_t count) override { return port_->read_bytes(buffer, count); }
  void discard_input() override { port_->discard_input(); }
  std::string failure() const override { return port_->failure(); }
  bool wake_on_input(std::function<void()> wake) override { return port_->wake_on_input(std::move(wake)); }
  // The inner port keeps one callback at most, so a plain forward would drop release; the
  // replacement runs release first, then the caller's callback.
  void when_closed(std::function<void()> closed) override {
    // Captures a copy of release_ rather than this, so a background close that finishes after the
    // wrapper is gone still works.
    port_->when_closed([release = release_, closed = std::move(closed)] {
      release();
      closed();
    });
  }

 private:
  PortHandle port_;
  std::function<void()> release_;
};

}  // namespace

GuardedPortProvider::GuardedPortProvider(PortProvider& ports, PortDiagnosis& diagnosis, DeviceStandDown* stand_down,
                                         std::function<std::string(const std::string&)> device_uid)
    : ports_(ports), diagnosis_(diagnosis), stand_down_(stand_down), device_uid_(std::move(device_uid)) {}

OpenResult GuardedPortProvider::open_port(const std::string& name) {
  // An empty name goes straight through: no lock check, no stand-down.
  if (name.empty()) return ports_.open_port(name);
  // A live holder stops the open before ports_ is called: the result has a null port, a reason and
  // one diagnosis line naming the holder.
  if (const std::optional<PortProcess> holder = diagnosis_.live_lock(name)) {
    OpenResult held;
    held.reason = "its lock file names a program that is running: close that program first";
    held.diagnosis.push_back(held_by_text(*holder));
    return held;
  }

  std::string uid;
  bool accepted = false;
  // Before the port is opened, so that the service lets go of it first.
  if (stand_down_ != nullptr && stand_down_->running()) {
    uid = device_uid_(name);
    // An empty uid means the device is unknown to the service, so nothing is asked and accepted
    // stays false.
    accepted = !uid.empty() && stand_down_->inhibit(uid, true);
  }

  OpenResult opened = ports_.open_port(name);
  if (!opened.port) {
    // Takes the stand-down back so the device is not left alone for a port that never opened;
    // accepted is passed on so the diagnosis knows the service had let go.
    if (accepted) stand_down_->inhibit(uid, false);
    opened.diagnosis =
        diagnosis_.explain(name, PortFailure{PortTrouble::OpenFailed, opened.reason, opened.system_error, accepted});
    return opened;
  }
  if (sharers_on_open_) opened.diagnosis = diagnosis_.sharers(name);
  if (accepted) {
    stood_down_.insert(name);
    // release runs with this name and uid when the inner port closes, so the provider must still
    // exist then.
    opened.port = std::make_unique<StoodDownPort>(std::move(opened.port), [this, name, uid] { release(name, uid); });
  }
  return opened;
}

// Only reached for an accepted stand-down, so stand_down_ is non-null here.
void GuardedPortProvider::release(const std::string& name, const std::string& uid) {
  stood_down_.erase(name);
  stand_down_->inhibit(uid, false);
}

bool GuardedPortProvider::probe_port(const std::string& name) {
  if (!name.empty() && diagnosis_.live_lock(name)) return false;
  return ports_.probe_port(name);
}

std::vector<std::string> GuardedPortProvider::explain(const std::string& name, PortTrouble trouble,
                                                      const std::string& reason) {
  // system_error 0 means unknown; the last field is whether the port is still open under a
  // stand-down.
  return diagnosis_.explain(name, PortFailure{trouble, reason, 0, stood_down(name)});
}

}  // namespace vantrel
