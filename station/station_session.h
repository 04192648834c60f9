// A running station, put together from its set-up (station_setup.h) on a
// program's main loop: the record and what every record line shares (host
// name, image and its SHA-256, the ports' USB details, the wall clock), the
// ports (opened as `upload` opens them, closing in the background), the
// watch, and the slots: the fixed ones, and one for every port that appears
// in a watched folder. The console (`vantrel-cli station`) and a window
// both run one; they only read their input into the set-up and draw what
// the observer is told.
//
// With a store to publish to (StationSetup::publish), the record's lines go
// there in the background (store/publisher.h); the observer is told of the
// backlog whenever it changes (StationObserver::publishing).
//
// The session ends when its station has finished: StationObserver::finished()
// comes once the station has stopped (stop(), the board limit, a broken
// record) and every port it opened has closed.
//
// Ownership: the loop, the installation and the observer are the caller's
// and must outlive the session.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/event_loop.h"
#include "core/installation.h"
#include "station/station.h"
#include "station/station_setup.h"

namespace vantrel::station {

class StationSession {
 public:
  // Opens the record and starts watching. Nothing, with the problem in
  // `problem`, when the record cannot be opened for appending (exit 3) or
  // the ports cannot be watched (exit 1). `installation` must have loaded.
  static std::unique_ptr<StationSession> start(const StationSetup& setup, const Installation& installation,
                                               MainLoop& loop, StationObserver& observer, SetupProblem* problem);
  ~StationSession();
  StationSession(const StationSession&) = delete;
  StationSession& operator=(const StationSession&) = delete;

  Station& station();
  const std::string& record_path() const;
  // Publishing to the plant's store, as last told to the observer; nothing
  // for a station that does not publish.
  std::optional<PublishStatus> publish_status() const;

 private:
  struct Parts;
  explicit StationSession(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace vantrel::station
