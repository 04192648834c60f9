// What the operator sees of `vantrel-cli station`: the station's observer on
// the console. It only draws; the station decides.
//
// On a terminal a table is redrawn in place, one row per slot (slot, port,
// state with a progress bar while uploading, PASS, or FAIL with its reason,
// bytes per second, elapsed time, the slot's PASS and FAIL counts) and a
// footer with the totals, the yield and boards per hour; PASS green and FAIL
// red unless NO_COLOR is set. Elsewhere (a pipe, a file) one plain line per
// event: a slot's change of state, its progress every 10 %, each result.
// With --json the table or the lines go to standard error and standard
// output carries one JSON event per line (station/events.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/upload_sequence.h"
#include "station/station.h"

namespace vantrel::cli {

struct StationViewOptions {
  std::FILE* out = stdout;    // the table or the plain lines
  bool table = false;         // `out` is a terminal: redraw a table in place
  bool colour = false;        // the terminal shows colour and NO_COLOR is not set
  std::FILE* json = nullptr;  // JSON events, or nothing
  std::function<std::int64_t()> now_ms;  // the wall clock for the JSON events
  std::function<void()> on_finished;     // the station has stopped
};

class StationView final : public station::StationObserver {
 public:
  StationView(StationViewOptions options, Clock& clock);

  void slot_added(const station::SlotInfo& slot) override;
  void slot_changed(const station::SlotInfo& slot) override;
  void progress(const station::SlotInfo& slot) override;
  void result(const station::SlotInfo& slot, const station::Attempt& attempt) override;
  void totals(const station::Totals& totals) override;
  void port_shared(const station::SlotInfo& slot, const std::string& text) override;
  void record_failed(const std::string& reason) override;
  void finished() override;

  // A line of its own above the table (or among the plain lines).
  void note(const std::string& text);
  // Draws the table a last time and leaves it on screen; what follows is
  // printed below it.
  void close();

 private:
  struct Row {
    station::SlotInfo slot;
    int printed_decile = -1;  // plain lines: the last tenth of progress printed
  };
  Row& row(const station::SlotInfo& slot);
  std::vector<std::string> table_lines() const;
  void redraw();
  void erase_table();
  void line(const std::string& text);
  void json(const std::string& event);

  StationViewOptions options_;
  Clock& clock_;
  std::uint32_t started_ms_;
  std::vector<Row> rows_;
  station::Totals totals_;
  std::size_t drawn_ = 0;  // lines of the table on screen
};

// Whether NO_COLOR asks for no colour (set and not empty).
bool no_color_requested();

}  // namespace vantrel::cli
