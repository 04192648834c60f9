// The serial port on Qt SerialPort: the port operations the upload sequence
// and the port picker use, for any terminal device the system can open
// (USB adapters, on-board ports and pseudo-terminals alike).
//
// The adapter needs no running event loop. Every call is synchronous; a read
// or a look for input takes only the bytes that have already arrived and
// never waits for more. A write hands the whole frame to the system before it
// returns (bounded by kWriteTimeoutMs). Closing a port that was written to
// waits, at most kDrainTimeoutMs, until what was written has left the
// computer (PortClosing::Blocking, the default), or leaves that waiting and
// the close to the event loop of the thread that opened it
// (PortClosing::Background); a port nothing was written to closes at once.
//
// A device that goes away (a USB adapter pulled; on a pseudo-terminal, the
// other side closed) is recognised as soon as it shows, from the event loop
// or at the next call: the adapter closes the dead descriptor, so that
// nothing keeps polling it, and failure() reports the system's reason from
// then on; every later call fails at once.
//
// Ownership: open_port() returns a PortHandle; whoever holds it last closes
// the port by destroying it (close_port).
//
// Waking (the fast pace): wake_on_input() passes QSerialPort's readyRead on
// to the sequence through the event loop of the thread that opened the port
// (a queued call, so a wake never runs inside one of the adapter's own calls
// and never after the port is gone). Writes complete before write_bytes()
// returns, so no wake is needed for them. On Linux it also puts a USB serial
// adapter into low-latency mode (ASYNC_LOW_LATENCY), without which its
// driver may hold received bytes back for up to 16 ms; the old setting comes
// back at close, and drivers without the setting (pseudo-terminals) are left
// as they are.
#pragma once

#include <QSerialPort>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/serial_port.h"

namespace vantrel {

inline constexpr int kWriteTimeoutMs = 2000;  // milliseconds for a frame to reach the system
inline constexpr int kDrainTimeoutMs = 2000;  // milliseconds for the output to leave at close

class QtSerialPort final : public SerialPort {
 public:
  // Takes over a port that is already open.
  explicit QtSerialPort(std::unique_ptr<QSerialPort> port, PortClosing closing = PortClosing::Blocking);
  ~QtSerialPort() override;  // drains the output (bounded) and closes, here or in the background
  QtSerialPort(const QtSerialPort&) = delete;
  QtSerialPort& operator=(const QtSerialPort&) = delete;

  void set_line(std::uint32_t baud) override;
  IoResult write_bytes(const std::uint8_t* data, std::size_t count) override;
  std::size_t bytes_waiting() override;
  IoResult read_bytes(std::uint8_t* buffer, std::size_t count) override;
  void discard_input() override;
  std::string failure() const override { return failure_; }
  bool wake_on_input(std::function<void()> wake) override;

  // Whether the driver was put into low-latency mode by wake_on_input().
  bool low_latency_set() const { return low_latency_set_; }

 private:
  // Moves what the system has received into the port's buffer, without waiting.
  void pull_input();
  void drain_output();
  // True once the device is known to be gone; on the first look that finds
  // it so, records the reason and closes the port.
  bool device_gone();
  // Whether the line already runs at `baud`, 8 data bits, no parity, one stop bit.
  bool line_is(std::uint32_t baud) const;
  void request_low_latency();
  void restore_latency();

  std::unique_ptr<QSerialPort> port_;
  // Receives the port's error signal and the queued looks at the device;
  // destroyed first, which drops any still queued.
  std::unique_ptr<QObject> context_;
  std::uint32_t baud_ = 9600;
  std::string failure_;  // the system's reason once the device is gone
  std::function<void()> wake_;
  // Receives the queued wakes; destroyed first, which drops any still queued.
  std::unique_ptr<QObject> wake_context_;
  PortClosing closing_;
  bool low_latency_set_ = false;  // we turned it on, and turn it off at close
  bool wrote_ = false;            // something was handed to the system: drain it at close
};

// Ports of this process still closing in the background (PortClosing::Background).
int ports_closing_in_background();

class QtPortProvider final : public PortProvider {
 public:
  // `closing`: how the ports it opens close.
  explicit QtPortProvider(PortClosing closing = PortClosing::Blocking) : closing_(closing) {}

  // The device names the system reports (e.g. ttyUSB0), sorted by name with
  // numbers compared by value, so the list is stable. (On Windows the ports
  // come from platform/win32 and its registry list.)
  std::vector<std::string> list_serial_ports() override;
  // Accepts a bare name (COM3, ttyUSB0) or a device path (/dev/pts/7). The
  // port is opened exclusively at 9600 baud, 8 data bits, no parity, one stop
  // bit, and input that was queued before the open is discarded.
  OpenResult open_port(const std::string& name) override;
  // Whether open_port() would succeed now, found without touching the port:
  // on Unix it is opened and closed as it stands (its line settings are
  // left alone, nothing is waited for), and a port that another program
  // holds exclusively counts as taken.
  bool probe_port(const std::string& name) override;

 private:
  PortClosing closing_;
};

// "ttyS2" before "ttyS10": text compared character by character, runs of
// digits by their value.
bool port_name_less(const std::string& a, const std::string& b);

}  // namespace vantrel
