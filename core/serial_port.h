// The serial port as the upload sequence sees it.
//
// An opened port is a SerialPort object; "no port" is a null pointer. The
// object is owned by whoever holds it last: the port picker opens it, the
// upload sequence closes it. Implementations live outside the core (the Qt
// adapter in platform/, fakes in the tests).
//
// Every operation is synchronous and none of them waits for bytes that have
// not arrived: the sequence looks for input with bytes_waiting() and reads
// only what is there, so that each wait for the controller ends at its
// deadline.
//
// An answer can only answer the frame just written: the sequence drops
// whatever input is waiting (discard_input) just before it writes a request
// or a block, so a doubled or late answer to an earlier frame is never taken
// for the answer to the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/port_diagnosis.h"

namespace vantrel {

// Result of one write or read call: whether the call itself succeeded, and
// how many bytes it moved (a call can succeed and move fewer than asked).
struct IoResult {
  bool ok = false;
  std::size_t count = 0;
};

class SerialPort {
 public:
  virtual ~SerialPort() {
    if (closed_) closed_();
  }

  // Sets the speed (bits per second) with 8 data bits, no parity and one
  // stop bit. Flow control stays as it is. Failures are ignored.
  virtual void set_line(std::uint32_t baud) = 0;
  virtual IoResult write_bytes(const std::uint8_t* data, std::size_t count) = 0;
  // Number of received bytes ready to be read now.
  virtual std::size_t bytes_waiting() = 0;
  // Reads at most `count` bytes that have already arrived.
  virtual IoResult read_bytes(std::uint8_t* buffer, std::size_t count) = 0;
  // Drops every received byte not yet read, the driver's input queue
  // included. Never waits.
  virtual void discard_input() = 0;
  // Empty while the port works. Once the device is known to be gone (the
  // line hung up, the adapter removed), the system's reason, e.g.
  // "Input/output error"; it stays set, and every later call fails.
  virtual std::string failure() const = 0;

  // For a sequence that waits for the port rather than looking once a tick
  // (the fast pace): from now on `wake` is called soon after input has
  // arrived, from the owner's event loop and never from inside one of this
  // port's own calls; and the driver is asked to hand received bytes on at
  // once instead of collecting them for a while (its old setting comes back
  // at close). Returns whether the port will call `wake`. A port that cannot
  // (its input is only seen when asked, as on a handle without overlapped
  // I/O) returns false and never calls it; the sequence then has its owner
  // look at the port every few milliseconds instead.
  virtual bool wake_on_input(std::function<void()> wake) {
    static_cast<void>(wake);
    return false;
  }

  // Calls `closed` once the port is really closed: when the handle is
  // destroyed, or, for a port whose output is still leaving in the
  // background (PortClosing::Background), later, from the event loop. One
  // call at most; a later when_closed() replaces the earlier one.
  virtual void when_closed(std::function<void()> closed) { closed_ = std::move(closed); }

 protected:
  // A port that closes in the background takes this over and calls it itself.
  std::function<void()> closed_;
};

// How a port that was written to is closed. Its output must leave the
// computer first (bounded by the port's own time-out): Blocking waits for it
// where the handle is destroyed; Background leaves the waiting and the close
// to the event loop of the thread that opened the port (on Windows, to a
// thread of its own that reports back to that loop), so that a program
// serving many ports at once (the station) goes on with the others
// meanwhile; that loop must then keep running until no port is still
// closing. A Windows port opened on a thread whose loop cannot be reported
// to (platform/win32/win32_loop_inbox.h) closes Blocking.
enum class PortClosing { Blocking, Background };

using PortHandle = std::unique_ptr<SerialPort>;

// Closes the port (waiting, boundedly, until what was written has left the
// computer) and forgets it. Nothing happens for a null handle.
inline void close_port(PortHandle& port) { port.reset(); }

// The result of opening a port by name.
struct OpenResult {
  OpenResult() = default;
  OpenResult(PortHandle opened, std::string why = {}, std::uint32_t error = 0)
      : port(std::move(opened)), reason(std::move(why)), system_error(error) {}

  PortHandle port;     // null when the port could not be opened
  std::string reason;  // the system's reason when it could not, e.g. "Permission denied"
  std::uint32_t system_error = 0;  // errno or GetLastError() of the failed call; 0 when unknown
  // What the port diagnosis (port_diagnosis.h) adds: why it could not be
  // opened, or, for a port that opened, who else has it open.
  std::vector<std::string> diagnosis;
};

// Lists and opens the machine's serial ports.
class PortProvider {
 public:
  virtual ~PortProvider() = default;
  // The port names in the order the system reports them.
  virtual std::vector<std::string> list_serial_ports() = 0;
  virtual OpenResult open_port(const std::string& name) = 0;
  // Whether the port can be opened; it is closed again at once.
  virtual bool probe_port(const std::string& name) = 0;
  // At most two lines on why port `name` failed (port_diagnosis.h), for a
  // port this provider opened; none when the provider knows nothing more.
  virtual std::vector<std::string> explain(const std::string& name, PortTrouble trouble, const std::string& reason) {
    static_cast<void>(name);
    static_cast<void>(trouble);
    static_cast<void>(reason);
    return {};
  }
};

}  // namespace vantrel
