// The plant-wide check of scanned serials: has this board passed at any
// station of the plant? Asked of the store from a thread of its own with a
// connection of its own (the publisher's may be busy with a backlog), so
// that the station's loop never waits; the answers are collected by the
// loop (take_answers). The station itself decides what an answer that came
// too late means (station.h, kPlantCheckMs).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "station/station.h"
#include "store/store_target.h"

namespace vantrel::store {

class SerialChecker {
 public:
  explicit SerialChecker(StoreTarget target);
  ~SerialChecker();
  SerialChecker(const SerialChecker&) = delete;
  SerialChecker& operator=(const SerialChecker&) = delete;

  // Any thread.
  void ask(std::uint64_t ticket, const std::string& serial);
  // The answers that came since the last call, each with its ticket.
  std::vector<std::pair<std::uint64_t, station::PlantCheck>> take_answers();
  bool pending() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantrel::store
