// A simulated controller: plays the controller's loader on a pseudo-terminal
// so that uploads can be tested and demonstrated without hardware.
//
// The simulator owns the master side of a pseudo-terminal; the installer
// opens the slave side (port_name()) like any serial device. It answers the
// part-number request, the upload request and every data block as the real
// loader does, keeps the received image, checks the line speed the host has
// set for each frame, and can be told to misbehave in one of several ways.
// It runs on a thread of its own and needs no event loop.
//
// What it answers, and its faults, are sim/loader_behaviour.h; this is
// the terminal and the thread around it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/loader_behaviour.h"

namespace vantrel::sim {

class SimulatedController {
 public:
  explicit SimulatedController(SimOptions options);
  ~SimulatedController();  // stops the thread and closes the terminal
  SimulatedController(const SimulatedController&) = delete;
  SimulatedController& operator=(const SimulatedController&) = delete;

  // Creates the pseudo-terminal and starts answering; once per object.
  // False, with the system's reason in `error`, when no terminal can be had.
  bool start(std::string* error = nullptr);
  // Stops answering and closes the terminal; the host then sees a hang-up.
  void stop();

  // The path the host opens, e.g. /dev/pts/7.
  std::string port_name() const;

  // Waits until the upload has completed, the terminal was hung up, or
  // `timeout_ms` has passed; true when something ended it.
  bool wait_finished(std::uint32_t timeout_ms);
  bool finished() const;

  SimReport report() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::sim
