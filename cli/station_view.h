// What the operator sees of `vantrel-cli station`: the station's observer on
// the console. It only draws; the station decides.
//
// On a terminal a table is redrawn in place, one row per slot (slot, port,
// state with a progress bar while uploading, PASS, or FAIL with its reason,
// bytes per second, elapsed time, the slot's PASS and FAIL counts) and a
// footer with the totals, the yield and boards per hour, and for a station
// that publishes a line with the plant's store's backlog (red when it is an
// alarm); PASS green and FAIL red unless NO_COLOR is set. Each of its lines is cut to the terminal's
// width (asked again at each redraw, so a resize is followed) and ends in
// "..." where it was cut: a line that wrapped would leave the redraw short of
// the table's top, and the table would creep down the screen. Elsewhere (a
// pipe, a file, TERM=dumb) one plain line per event: a slot's change of
// state, its progress every 10 %, each result, whole.
// With --json the table or the lines go to standard error and standard
// output carries one JSON event per line (station/events.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/upload_sequence.h"
#include "station/events.h"
#include "station/station.h"

namespace vantrel::cli {

struct StationViewOptions {
  std::FILE* out = stdout;    // the table or the plain lines
  bool table = false;         // `out` is a terminal: redraw a table in place (table_wanted())
  // The terminal's width in columns, asked at each redraw; 0 (or no
  // function) where it is not known, and kAssumedColumns are taken.
  std::function<int()> columns;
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
  void shift_started(const std::vector<station::SlotInfo>& all, const station::Totals& totals,
                     const std::string& by) override;
  void finished() override;
  void publishing(const station::PublishStatus& status) override;
  void notice(const std::string& text) override { note(text); }

  // A line of its own above the table (or among the plain lines).
  void note(const std::string& text);
  // Draws the table a last time and leaves it on screen; what follows is
  // printed below it.
  void close();

 private:
  struct Row {
    station::SlotInfo slot;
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
  station::ProgressTenths tenths_;
  std::size_t drawn_ = 0;  // lines of the table on screen
  std::optional<station::PublishStatus> publish_;  // a station that publishes: the last word of it
};

// Whether NO_COLOR asks for no colour (set and not empty).
bool no_color_requested();

// The width taken for a terminal that does not tell its own.
inline constexpr int kAssumedColumns = 80;

// Whether the table is drawn rather than plain lines: on a terminal
// (`terminal`), unless TERM (`term`, or nullptr when unset) is "dumb", a
// terminal that cannot move its cursor.
bool table_wanted(bool terminal, const char* term);

// The width in columns of the terminal `stream` writes to, read again at
// each call (TIOCGWINSZ on Linux, the console's visible window on Windows);
// else COLUMNS when it holds a number; else 0.
int terminal_columns(std::FILE* stream);

// The columns `text` takes on a terminal: one per UTF-8 character, two for
// East Asian wide ones, none for combining marks and escape sequences (colour).
std::size_t display_columns(std::string_view text);

// `text` cut to at most `columns` columns, ending in "..." where it was cut.
// Escape sequences are all kept, so that a colour is still reset at the end.
std::string fit_columns(std::string_view text, std::size_t columns);

}  // namespace vantrel::cli
