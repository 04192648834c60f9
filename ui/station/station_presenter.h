// What the station window does, written once for every front end (Qt on
// Linux, Win32 on Windows), in the manner of ui/installer.h: the presenter
// observes the running station (station/station.h) and turns what it is told
// into descriptions of what to draw (a tile per slot, the header, the
// footer); the window implements StationWindowView, draws them, reads the
// keyboard and the mouse, and forwards the operator's keys here. Nothing
// here knows a widget, a window handle or a toolkit.
//
// The station decides; the presenter only words and forwards. The
// operator's actions go through station/station_input.h, the console's own:
// a typed (scanned) line is the console's typed line; Enter on a failed
// tile is its name and "!"; Enter on a locked tile is its name (the PIN is
// asked for in a box where the station has one); the new-shift key is the
// console's "new shift" (confirmed in a box); Escape and the close box stop
// the station, asking "Stop the station?" while uploads run.
//
// A box (the PIN, a question) is modal, and the station goes on while it is
// open: each window runs the station's loop inside its box's own, so the
// station's events are drawn meanwhile (the presenter is re-entered from
// inside ask_pin() and ask_yes_no()). Nothing asks a second box from there:
// while one is open the operator's actions and a close request do nothing
// (the box is answered first, as with any modal box), and a window that the
// station would close (it stopped at an interrupt and has finished) closes
// once the box is answered.
//
// Ownership: the view and the station are the caller's; the station is
// given once it runs (attach()), the presenter being its observer before.
// Texts are UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/upload_pace.h"
#include "station/station.h"
#include "station/station_input.h"
#include "ui/station/station_trace.h"

namespace vantrel::ui {

inline constexpr std::string_view kStationWindowTitle = "Vantrel Station";
inline constexpr std::string_view kStopQuestion = "Stop the station?";

// The sounds of a result.
enum class StationSound { Pass, Fail };

// A tile's colour key: the window maps each to its colours (tile_colours()).
// Never the only sign: the state is always a word too.
enum class TileLook {
  Idle,     // no board
  Busy,     // settling or uploading
  Scan,     // waits for its serial: the operator's turn
  Waiting,  // a board the station will not take (waiting for its removal)
  Pass,
  Fail,
  Locked,
};

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
struct TileColours {
  Rgb background;
  Rgb text;
};
// The colours of a look, the same in every window.
TileColours tile_colours(TileLook look);
// The red of the banner of a record that cannot be written, and its text.
TileColours banner_colours();
// A tile's highlight: it has the keyboard's focus, or the next scan goes to it.
Rgb focus_colour();
Rgb scan_target_colour();

// Columns of the tile grid for `count` tiles in an area of `width` by
// `height` pixels: the tiles as large as they can be at about 16:10.
std::size_t grid_columns(std::size_t count, int width, int height);

// A short sound as a WAV file (16-bit mono PCM): two rising notes for a
// PASS, a low buzz for a FAIL, for a toolkit that plays files.
std::vector<std::uint8_t> sound_wav(StationSound sound);

// One slot as its tile shows it.
struct StationTile {
  std::string name;   // large
  std::string port;   // small
  std::string state;  // the state in the table's words: "empty", "uploading", "scan serial", "PASS", "LOCKED"
  TileLook look = TileLook::Idle;
  int progress = -1;   // percent while uploading; -1 otherwise (no bar)
  // "PASS" or "FAIL": the last board's result, kept until the next board
  // arrives in the slot; "LOCKED" while locked. Large.
  std::string result;
  std::string reason;  // the FAIL's or LOCKED's reason, one line
  std::string details;  // everything about the slot, several lines: the tooltip and the details pane
  std::string serial;   // the board's serial, once scanned
  std::string counts;   // the shift's: "PASS 3  FAIL 1"
  bool scan_target = false;  // the next scanned line goes to this slot
  // What Enter on the tile does: "run again", "unlock", or nothing.
  std::string action;

  bool operator==(const StationTile&) const = default;
};

struct StationHeader {
  std::string image;        // the HEX file's name
  std::string sha256;       // its first 12 hex digits
  std::string part;         // "part 0x0001E240"
  std::string pace;         // "fast" or "faithful"
  std::string operator_name;  // "operator Ana"; empty when not given
  std::string work_order;     // "work order WO-17"; empty when not given
  std::string totals;       // the shift's: "boards 3  PASS 2  FAIL 1  yield 66.7 %  boards/h 120.0"

  bool operator==(const StationHeader&) const = default;
};

struct StationFooter {
  std::string record;        // "record: line3.jsonl"
  std::string record_state;  // "writing", or why it cannot be written
  bool record_broken = false;  // shown as a red banner
  std::string typed;         // what the scanner (or keyboard) has typed so far: "scan: SN00"
  std::string message;       // the last line for the operator ("A: unlocked by Ana")

  bool operator==(const StationFooter&) const = default;
};


// The header's and the footer's lines, as every window writes them.
// "fw-2.4.hex  0123456789ab  part 0x0001E240  fast"
std::string header_image_line(const StationHeader& header);
// "operator Ana  work order WO-17"; empty when neither was given.
std::string header_people_line(const StationHeader& header);
// "record: line3.jsonl  (writing)"; the reason alone when it cannot be
// written (the red banner).
std::string footer_record_line(const StationFooter& footer);

// Where a tile's parts go in a tile of `width` by `height` pixels: the same
// in every window, whatever draws the text. Sizes follow the tile's height,
// so that the text stays readable from a metre away on a line's screen.
struct TileBox {
  int x = 0, y = 0, width = 0, height = 0;  // pixels from the tile's top left
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const TileBox&) const = default;
};
struct TileLayout {
  TileBox scan_mark;   // scan_target_colour(), under the focus mark; empty when not the scan target
  TileBox focus_mark;  // focus_colour(); empty without the focus
  TileBox face;        // the look's background
  int name_px = 0;     // text heights in pixels: the name, the small lines, the result
  int small_px = 0;
  int big_px = 0;
  TileBox name;        // left
  TileBox state_row;   // the state's word left, the port right (the port gives way)
  TileBox result;      // centred; empty without a result
  TileBox reason;      // centred; empty without a reason
  TileBox bar;         // the progress bar's trough; empty without progress
  int bar_filled = 0;  // pixels of the bar's fill
  TileBox last_row;    // the serial left, the counts right
  int gap = 0;         // pixels between the state and the port
  bool operator==(const TileLayout&) const = default;
};
inline constexpr int kTileBorder = 3;  // pixels of a tile's plain frame
inline constexpr int kTileMark = 6;    // pixels of the focus's and the scan target's frame
TileLayout tile_layout(const StationTile& tile, int width, int height, bool focused);

// The operator's keys besides the typed text.
enum class StationKey { Enter, Escape, Backspace, NewShift, Left, Right, Up, Down };

// What the presenter needs from the window on screen.
class StationWindowView {
 public:
  virtual ~StationWindowView() = default;
  // Tile `index` (0 for the first) shows `tile`; an index one past the last
  // adds a tile.
  virtual void show_tile(std::size_t index, const StationTile& tile) = 0;
  virtual void show_header(const StationHeader& header) = 0;
  virtual void show_footer(const StationFooter& footer) = 0;
  // A modal box asking for the supervisor PIN, its typing hidden; nothing
  // when cancelled.
  virtual std::optional<std::string> ask_pin(std::string_view prompt) = 0;
  // A modal Yes/No box; true for Yes.
  virtual bool ask_yes_no(std::string_view question) = 0;
  virtual void play(StationSound sound) = 0;
  // The station has stopped at the operator's word: the window closes.
  virtual void close_window() = 0;
};

// What the header shows that the station does not know.
struct StationFacts {
  std::string image_path;
  std::string image_sha256;  // as `inspect` prints it (64 hex digits)
  std::uint32_t part_number = 0;
  UploadPace pace = UploadPace::Faithful;
  std::string operator_name;
  std::string work_order;
  std::string record_path;
  bool sound = true;  // Sound=off silences the PASS and FAIL sounds
  std::string by;     // who the window's operator is, for the record's events
};

class StationPresenter final : public station::StationObserver {
 public:
  StationPresenter(StationWindowView& view, StationFacts facts, Clock& clock);
  ~StationPresenter() override;
  StationPresenter(const StationPresenter&) = delete;
  StationPresenter& operator=(const StationPresenter&) = delete;

  // The station now runs (its slots have been added already, or come later).
  void attach(station::Station& station);
  // Times every tile handed to the window from now on (station_trace.h);
  // the window times its paints into trace().
  void set_trace(std::unique_ptr<StationTrace> trace);
  StationTrace* trace() const { return trace_.get(); }

  // --- The operator's keys ---
  // Printable text typed (a scanner types its line so): collected until Enter.
  void typed(std::string_view text);
  void backspace();
  // Enter: the collected line goes to the station as the console's typed
  // line; with nothing collected, the tile `focused` (-1: none) does its action.
  void enter(int focused);
  // Escape: drops a half-typed line, otherwise asks to stop (stop_requested()).
  void escape();
  // The close box: stops the station, asking while uploads run. True when
  // the window may close at once (the station has finished).
  bool stop_requested();
  // An interrupt (SIGTERM, the session ending): stops without asking; a
  // station that has stopped by itself already closes its window at once.
  void stop_now();
  // The new-shift key: asks, then begins a new shift.
  void new_shift();
  // A key, with the tile `focused` (-1: none) on a grid of `columns`: what
  // the functions here do for it (Enter, Escape, Backspace, the new-shift
  // key F9), or for an arrow the tile the focus moves to.
  std::optional<std::size_t> key(StationKey key, int focused, std::size_t columns);
  // The tile of the tile `index` in `direction` on a grid of `columns`
  // (arrow keys); `index` itself at an edge.
  enum class Direction { Left, Right, Up, Down };
  static std::size_t neighbour(std::size_t index, std::size_t count, std::size_t columns, Direction direction);

  // A second's tick: the boards per hour move on. The window calls it from a
  // timer of its own.
  void tick();

  const std::vector<StationTile>& tiles() const { return tiles_; }
  const StationHeader& header() const { return header_; }
  const StationFooter& footer() const { return footer_; }
  bool stopping() const { return stopping_; }

  // StationObserver.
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
  void notice(const std::string& text) override;

 private:
  struct Slot {
    station::SlotInfo info;
    bool result_kept = false;  // the last board's result shows (no board since)
    std::string shared;        // another program has the port open too
    StationTile shown;
  };
  Slot& slot_of(const station::SlotInfo& info);
  void update(Slot& slot, bool force = false);
  void update_scan_target();
  StationTile tile_of(const Slot& slot) const;
  void update_header();
  void say(const std::string& text);
  // Asks what the operator input's question needs (the PIN, a confirmation).
  void settle_question();
  // The view's boxes, marked open while they are (asking_).
  std::optional<std::string> ask_pin(const std::string& prompt);
  bool ask_yes_no(std::string_view question);
  // The station has done with the window: it closes, or once the open box
  // is answered.
  void close();
  bool uploads_running() const;

  StationWindowView& view_;
  StationFacts facts_;
  Clock& clock_;
  station::Station* station_ = nullptr;
  std::unique_ptr<station::StationInput> input_;
  std::vector<Slot> slots_;
  std::vector<StationTile> tiles_;
  StationHeader header_;
  StationFooter footer_;
  station::Totals totals_;
  std::uint32_t started_ms_;
  std::string typed_;
  std::string scan_target_;
  bool stopping_ = false;  // the operator stopped the station
  bool finished_ = false;
  bool asking_ = false;               // a box is open
  bool close_when_answered_ = false;  // the window closes once the box is answered
  std::unique_ptr<StationTrace> trace_;
};

}  // namespace vantrel::ui
