// The serial port on the Win32 communications calls: the port operations the
// upload sequence and the port picker use, for the COM ports the registry's
// serial-port map lists (on-board ports and USB adapters alike).
//
// Every call is synchronous, without overlapped I/O. Reads never wait: the
// port's time-outs make ReadFile return at once with what has arrived. A
// write hands the whole frame to the driver, bounded by kWriteTimeoutMs.
//
// Closing a port that was written to waits, at most kDrainTimeoutMs, until
// what was written has left the computer: where the port is closed
// (PortClosing::Blocking, the default), or, for a port opened with
// PortClosing::Background on a thread whose loop has an inbox
// (win32_loop_inbox.h), on a thread of its own, which then closes the handle
// and reports when_closed through that inbox, so that the loop's thread goes
// on meanwhile (the station serving its other slots). A
// port opened on a thread without such a loop closes Blocking; one nothing
// was written to, or whose device has gone, closes at once.
//
// No wakes: waiting for input on a handle without overlapped I/O would hold
// up every other call on it, so wake_on_input() keeps its default (it
// declines), and in the fast pace the upload's owner looks at the port every
// kWakePollMs instead (see upload_sequence.h).
//
// A port whose device has gone (a USB adapter pulled out) answers every call
// with an error; the first such error is kept as the port's failure(), in the
// system's words, so that the upload can end at once instead of waiting out
// its deadline. From then on every call fails without asking the system.
//
// Ownership: open_port() returns a PortHandle; whoever holds it last closes
// the port by destroying it (close_port).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/serial_port.h"
#include "platform/win32/win32_loop_inbox.h"

namespace vantrel {

inline constexpr DWORD kWriteTimeoutMs = 2000;      // milliseconds for a frame to reach the driver
inline constexpr DWORD kDrainTimeoutMs = 2000;      // milliseconds for the output to leave at close
inline constexpr std::uint32_t kOpenBaud = 9600;    // bits per second until set_line says otherwise

class Win32SerialPort final : public SerialPort {
 public:
  // Takes over the handle of a port that is already open and set up. With
  // `report_to` the port closes in the background and reports there.
  explicit Win32SerialPort(HANDLE handle, std::shared_ptr<LoopInbox> report_to = nullptr);
  ~Win32SerialPort() override;  // drains the output (bounded) and closes, here or in the background
  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;

  void set_line(std::uint32_t baud) override;
  IoResult write_bytes(const std::uint8_t* data, std::size_t count) override;
  std::size_t bytes_waiting() override;
  IoResult read_bytes(std::uint8_t* buffer, std::size_t count) override;
  void discard_input() override;
  std::string failure() const override { return failure_; }

 private:
  // Keeps the reason of an error that means the device has gone.
  void note_error(DWORD error);
  // Hands the handle to a thread of its own; false when none can be had.
  bool close_in_background();

  HANDLE handle_;
  std::shared_ptr<LoopInbox> report_to_;
  std::uint32_t baud_ = kOpenBaud;
  std::string failure_;
  bool wrote_ = false;  // something was handed to the driver: the close waits for it to leave
};

class Win32PortProvider final : public PortProvider {
 public:
  // `closing`: how the ports it opens close (core/serial_port.h).
  explicit Win32PortProvider(PortClosing closing = PortClosing::Blocking) : closing_(closing) {}

  // The data of every value of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, in
  // registry order; values that do not fit 260 bytes are left out.
  std::vector<std::string> list_serial_ports() override;
  // Opens the port exclusively at 9600 baud, 8 data bits, no parity, one stop
  // bit (flow control as the driver has it), with reads that never wait, and
  // discards input that was queued before the open. The reason of a failure
  // is the system's.
  OpenResult open_port(const std::string& name) override;
  bool probe_port(const std::string& name) override;

 private:
  PortClosing closing_;
};

// Ports of this process whose close was handed to a thread of its own and
// not yet reported to their loop (PortClosing::Background). The loop must
// run until there are none.
int ports_closing_in_background();

// Waits until every handle handed to a closing thread is closed, so that the
// process does not end while a port's last bytes leave; each close ends
// within about kDrainTimeoutMs. Reports still due are left to their loops.
void wait_for_background_closes();

// The name CreateFile needs: COM1 becomes \\.\COM1, without which COM10 and
// above cannot be opened. Names already in a device namespace stay.
std::string device_path(const std::string& name);

// The system's text for an error code, without the trailing line break.
std::string system_message(DWORD error);

// Whether an error from a call on an open port means that its device has
// gone (unplugged, or the driver gave up on it).
bool means_device_gone(DWORD error);

// The serial-port map under `key` (normally HKEY_LOCAL_MACHINE).
std::vector<std::string> registry_port_names(HKEY root, const char* subkey);

}  // namespace vantrel
