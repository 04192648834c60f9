/*
 * Turns the station's reports into tiles, a header and a footer for a view, and turns the
 * operator's keys into calls on a station::StationInput. Slots are kept in slots_ in the order
 * they were first reported, and a slot's position there is also its tile's index; tiles_ keeps the
 * last tile sent for each index, so an unchanged tile is not sent again. attach must run before
 * keys act, because enter and new_shift return while input_ is null. Questions go through ask_pin
 * and ask_yes_no, which set asking_ so that keys are ignored and a close is put off while a box is
 * open. Free functions alongside give the colours, the grid's column count, a tile's geometry and
 * the PASS/FAIL sounds as WAV bytes.
 */
#include "ui/station/station_presenter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "station/figures.h"

namespace vantrel::ui {
namespace {

using station::SlotInfo;
using station::SlotState;

// Keeps what follows the last slash or backslash, so either separator works; a path with neither
// comes back whole, and one ending in a separator gives an empty name.
std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Upper-case hex padded to eight digits with a 0x prefix, e.g. 26 gives "0x0000001A"; the 16-byte
// buffer holds those 10 characters and the terminator.
std::string hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Whether a new board has come into the slot (or its failed board is run
// again): the last result goes from the tile.
bool board_in(SlotState state) {
  // Any other state counts as no new board, so slot_of drops the kept result and warning only on a
  // step from outside these three into one of them.
  return state == SlotState::Settling || state == SlotState::Scanning || state == SlotState::Uploading;
}

}  // namespace

// The return after the switch handles a value outside the enumeration and gives the same pair as
// Idle.
TileColours tile_colours(TileLook look) {
  switch (look) {
    case TileLook::Idle: return {{0xEC, 0xEF, 0xF1}, {0x26, 0x32, 0x38}};
    case TileLook::Busy: return {{0x15, 0x65, 0xC0}, {0xFF, 0xFF, 0xFF}};
    case TileLook::Scan: return {{0xFF, 0xC1, 0x07}, {0x00, 0x00, 0x00}};
    case TileLook::Waiting: return {{0x90, 0xA4, 0xAE}, {0x00, 0x00, 0x00}};
    case TileLook::Pass: return {{0x2E, 0x7D, 0x32}, {0xFF, 0xFF, 0xFF}};
    case TileLook::Fail: return {{0xC6, 0x28, 0x28}, {0xFF, 0xFF, 0xFF}};
    case TileLook::Locked: return {{0x4A, 0x14, 0x8C}, {0xFF, 0xFF, 0xFF}};
  }
  return {{0xEC, 0xEF, 0xF1}, {0x26, 0x32, 0x38}};
}

TileColours banner_colours() { return {{0xB7, 0x1C, 0x1C}, {0xFF, 0xFF, 0xFF}}; }
Rgb focus_colour() { return {0x00, 0x00, 0x00}; }
Rgb scan_target_colour() { return {0xFF, 0x6F, 0x00}; }

// The footer and header are shown at once, before any station is attached, so the window has
// something to draw; started_ms_ is the base for the first shift's totals in update_header.
StationPresenter::StationPresenter(StationWindowView& view, StationFacts facts, Clock& clock)
    : view_(view), facts_(std::move(facts)), clock_(clock), started_ms_(clock.now_ms()) {
  footer_.record = "record: " + facts_.record_path;
  footer_.record_state = "writing";
  view_.show_footer(footer_);
  update_header();
}

StationPresenter::~StationPresenter() = default;

// Builds the input handler over the station, with its messages going to the footer through say.
void StationPresenter::attach(station::Station& station) {
  station_ = &station;
  input_ = std::make_unique<station::StationInput>(station, facts_.by, [this](const std::string& text) { say(text); });
  update_scan_target();
}

void StationPresenter::set_trace(std::unique_ptr<StationTrace> trace) { trace_ = std::move(trace); }

// --- What the station tells ------------------------------------------------

StationPresenter::Slot& StationPresenter::slot_of(const SlotInfo& info) {
  // Finds the slot by name with a linear search; an unknown name is appended, and slots are never
  // removed here, so that position stays the slot's tile index.
  for (Slot& slot : slots_) {
    if (slot.info.name == info.name) {
      if (board_in(info.state) && !board_in(slot.info.state)) {
        slot.result_kept = false;
        slot.shared.clear();
      }
      slot.info = info;
      return slot;
    }
  }
  slots_.push_back(Slot{info, false, {}, {}});
  return slots_.back();
}

void StationPresenter::slot_added(const SlotInfo& info) {
  Slot& slot = slot_of(info);
  update(slot, true);
}

void StationPresenter::slot_changed(const SlotInfo& info) {
  Slot& slot = slot_of(info);
  // The kept flag changes only on entering Pass or Fail; other states leave it alone, so a result
  // stays on the tile after that, e.g. while waiting for removal, until a new board comes in.
  if (info.state == SlotState::Pass || info.state == SlotState::Fail) slot.result_kept = info.last.has_value();
  update(slot);
  update_scan_target();
}

void StationPresenter::progress(const SlotInfo& info) { update(slot_of(info)); }

void StationPresenter::result(const SlotInfo& info, const station::Attempt& attempt) {
  Slot& slot = slot_of(info);
  update(slot);
  // Only a final attempt sounds, and only when facts_.sound is set; the attempts before it stay
  // silent.
  if (attempt.final && facts_.sound) view_.play(attempt.outcome.pass ? StationSound::Pass : StationSound::Fail);
}

void StationPresenter::totals(const station::Totals& totals) {
  totals_ = totals;
  update_header();
}

void StationPresenter::port_shared(const SlotInfo& info, const std::string& text) {
  Slot& slot = slot_of(info);
  // The warning stays in the tile's details until a new board comes in (slot_of clears it then),
  // while the footer's message is replaced by the next say.
  slot.shared = text;
  update(slot);
  say(info.name + ": " + info.port + ": warning: " + text);
}

void StationPresenter::record_failed(const std::string& reason) {
  footer_.record_broken = true;
  footer_.record_state = station::record_failed_text(reason);
  view_.show_footer(footer_);
}

void StationPresenter::shift_started(const std::vector<SlotInfo>& all, const station::Totals& totals,
                                     const std::string&) {
  // Sent without force, so only tiles whose text changed, such as reset shift counts, reach the
  // view.
  for (const SlotInfo& info : all) update(slot_of(info));
  totals_ = totals;
  update_header();
}

void StationPresenter::finished() {
  // With stopping_ set, the stop was asked for by the operator or by stop_now, so the window
  // closes, later if a box is still open.
  finished_ = true;
  if (stopping_) {
    close();
    return;
  }
  // Stopped by itself (the board limit, the record): the window stays, so
  // that the operator sees the last results and the reason.
  say("the station has stopped: it takes no more boards");
}

void StationPresenter::notice(const std::string& text) { say(text); }

// --- Drawing -----------------------------------------------------------------

StationTile StationPresenter::tile_of(const Slot& slot) const {
  const SlotInfo& s = slot.info;
  StationTile tile;
  tile.name = s.name;
  tile.port = s.port;
  tile.state = std::string(station::slot_state_name(s.state));
  tile.serial = s.board_serial;
  tile.counts = "PASS " + std::to_string(s.shift_passed) + "  FAIL " + std::to_string(s.shift_failed);
  // Marked only while scanning and only for the slot the station names as the one to scan.
  tile.scan_target = s.state == SlotState::Scanning && s.name == scan_target_;
  // A result is shown only when the flag is set and a last result exists.
  const bool kept = slot.result_kept && s.last.has_value();
  switch (s.state) {
    case SlotState::Settling:
      tile.look = TileLook::Busy;
      break;
    case SlotState::Uploading:
      tile.look = TileLook::Busy;
      tile.progress = std::clamp(s.progress, 0, 100);
      if (s.attempt > 1) tile.state += " (attempt " + std::to_string(s.attempt) + ")";
      break;
    case SlotState::Scanning:
      tile.look = TileLook::Scan;
      break;
    case SlotState::Locked:
      tile.look = TileLook::Locked;
      tile.result = "LOCKED";
      tile.reason = s.lock_reason;
      tile.action = "unlock";
      break;
    default:
      // The remaining states: e.g. WaitingForRemoval with no kept result looks Waiting, while a
      // kept failed result gives the Fail look, "FAIL" and its reason.
      tile.look = s.state == SlotState::WaitingForRemoval && !kept ? TileLook::Waiting : TileLook::Idle;
      if (kept) {
        tile.look = s.last->pass ? TileLook::Pass : TileLook::Fail;
        tile.result = s.last->pass ? "PASS" : "FAIL";
        tile.reason = s.last->kind_reason();
      }
      // A failed board still in its slot can be run again.
      if (s.state == SlotState::Fail) tile.action = "run again";
      break;
  }

  std::string& d = tile.details;
  d = "slot " + s.name + " on " + s.port + "\n" + station::state_text(s);
  if (s.state == SlotState::Uploading) {
    d += " " + std::to_string(tile.progress) + " %, attempt " + std::to_string(s.attempt);
  }
  if (s.last && s.state != SlotState::Pass && s.state != SlotState::Fail) {
    d += "\nlast board: " + station::result_text(*s.last);
  }
  if (!s.board_serial.empty()) d += "\nserial " + s.board_serial;
  // Timing is shown only for a positive elapsed time with a last result; an empty rate text
  // appends nothing.
  if (s.elapsed_ms > 0 && s.last) {
    d += "\nlast attempt " + station::seconds_text(s.elapsed_ms);
    const std::string rate = station::rate_text(s.bytes_sent, s.elapsed_ms);
    if (!rate.empty()) d += ", " + rate;
  }
  d += "\nthis shift PASS " + std::to_string(s.shift_passed) + ", FAIL " + std::to_string(s.shift_failed) +
       "; since the start PASS " + std::to_string(s.passed) + ", FAIL " + std::to_string(s.failed);
  if (!slot.shared.empty()) d += "\nwarning: " + slot.shared;
  if (!tile.action.empty()) d += "\nEnter: " + tile.action;
  return tile;
}

// The index comes from the slot's address inside slots_, so the slot must be an element of that
// vector. Because slot_of appends and update runs straight after, a new slot's index is exactly
// tiles_.size() and its tile is appended. force sends a tile even when it equals the stored one.
void StationPresenter::update(Slot& slot, bool force) {
  const StationTile tile = tile_of(slot);
  const std::size_t index = static_cast<std::size_t>(&slot - slots_.data());
  if (index >= tiles_.size()) {
    tiles_.push_back(tile);
  } else if (!force && tiles_[index] == tile) {
    return;  // nothing the operator would see has changed
  } else {
    tiles_[index] = tile;
  }
  // Kept so update_scan_target can find the tile that still carries the scan mark.
  slot.shown = tile;
  if (trace_) trace_->changed(index);
  view_.show_tile(index, tile);
}

// Redraws only the scanning slots and the one that showed the mark: e.g. when the target moves
// from A to B, A loses the mark and B gains it.
void StationPresenter::update_scan_target() {
  const std::string target = station_ ? station_->scan_slot() : std::string();
  if (target == scan_target_) return;
  scan_target_ = target;
  for (Slot& slot : slots_) {
    if (slot.info.state == SlotState::Scanning || slot.shown.scan_target) update(slot);
  }
}

void StationPresenter::update_header() {
  StationHeader header;
  header.image = base_name(facts_.image_path);
  header.sha256 = facts_.image_sha256.substr(0, 12);
  header.part = "part " + hex8(facts_.part_number);
  header.pace = std::string(pace_name(facts_.pace));
  if (!facts_.operator_name.empty()) header.operator_name = "operator " + facts_.operator_name;
  if (!facts_.work_order.empty()) header.work_order = "work order " + facts_.work_order;
  // From the second shift on, the totals count from that shift's start; before that, from this
  // presenter's construction.
  const std::uint32_t since = totals_.shift.number > 1 ? totals_.shift.started_ms : started_ms_;
  header.totals = station::shift_totals_text(totals_, since, clock_.now_ms());
  // tick calls this every second; the comparison keeps an unchanged header from being sent again.
  if (header == header_) return;
  header_ = header;
  view_.show_header(header_);
}

void StationPresenter::say(const std::string& text) {
  footer_.message = text;
  view_.show_footer(footer_);
}

void StationPresenter::tick() { update_header(); }

// --- The operator's keys ----------------------------------------------------

void StationPresenter::typed(std::string_view text) {
  // Bytes at 0x20 and above except DEL are kept, so UTF-8 multibyte characters pass while tabs, CR
  // and LF are dropped.
  for (const char c : text) {
    // A scanner's line ends with its Enter; control characters are no part of it.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) typed_ += c;
  }
  footer_.typed = typed_.empty() ? std::string() : "typed: " + typed_;
  view_.show_footer(footer_);
}

// Pops UTF-8 continuation bytes (top bits 10) and stops after the lead byte: "é" is C3 A9, so A9
// goes, the loop goes on, C3 goes and it stops. typed("") then refreshes the footer.
void StationPresenter::backspace() {
  // One character, however many bytes it takes.
  while (!typed_.empty()) {
    const unsigned char last = static_cast<unsigned char>(typed_.back());
    typed_.pop_back();
    if ((last & 0xC0) != 0x80) break;
  }
  typed("");
}

// A typed line takes precedence over the focused tile's action; it is cleared from the footer
// before input_ gets it, so any message input_ says appears beside an empty typed line.
void StationPresenter::enter(int focused) {
  if (!input_ || asking_) return;
  if (!typed_.empty()) {
    const std::string line = typed_;
    typed_.clear();
    typed("");
    input_->line(line);
    settle_question();
    return;
  }
  // No focus (-1) or an index past the known slots does nothing.
  if (focused < 0 || static_cast<std::size_t>(focused) >= slots_.size()) return;
  const Slot& slot = slots_[static_cast<std::size_t>(focused)];
  const std::string& name = slot.info.name;
  if (slot.info.state == SlotState::Locked) {
    input_->unlock(name);
  } else if (slot.info.state == SlotState::Fail) {
    input_->rerun(name);
  } else {
    return;  // Enter on any other tile does nothing: a stray key starts nothing
  }
  settle_question();
}

// After each input, asks whatever question input_ left pending through the view's boxes; a
// cancelled PIN box becomes cancel(), and the yes/no answer is handed over as the text "yes" or
// "no".
void StationPresenter::settle_question() {
  switch (input_->question()) {
    case station::StationInput::Question::None: return;
    case station::StationInput::Question::Pin: {
      const std::optional<std::string> pin = ask_pin("Supervisor PIN to unlock " + input_->pin_slot() + ":");
      if (pin) {
        input_->answer(*pin);
      } else {
        input_->cancel();
      }
      break;
    }
    case station::StationInput::Question::NewShift:
      input_->answer(ask_yes_no(station::kNewShiftQuestion) ? "yes" : "no");
      break;
  }
  // The station stopped at an interrupt while the box was open: the window
  // closes now that it is answered.
  if (std::exchange(close_when_answered_, false)) view_.close_window();
}

// asking_ brackets the view's call; while it is set, enter and new_shift return at once and close
// only marks the window for closing.
std::optional<std::string> StationPresenter::ask_pin(const std::string& prompt) {
  asking_ = true;
  std::optional<std::string> pin = view_.ask_pin(prompt);
  asking_ = false;
  return pin;
}

bool StationPresenter::ask_yes_no(std::string_view question) {
  asking_ = true;
  const bool yes = view_.ask_yes_no(question);
  asking_ = false;
  return yes;
}

void StationPresenter::close() {
  if (asking_) {
    close_when_answered_ = true;
  } else {
    view_.close_window();
  }
}

void StationPresenter::new_shift() {
  if (!input_ || asking_) return;
  input_->new_shift();
  settle_question();
}

// A first Escape only clears a typed line; the next one asks to stop.
void StationPresenter::escape() {
  if (!typed_.empty()) {
    typed_.clear();
    typed("");
    return;
  }
  if (stop_requested()) view_.close_window();
}

bool StationPresenter::uploads_running() const {
  return std::any_of(slots_.begin(), slots_.end(), [](const Slot& slot) {
    return slot.info.state == SlotState::Uploading || slot.info.state == SlotState::Settling;
  });
}

// Returns whether the window may close now: true when finished or unattached; false while a stop
// is under way, when the operator declines, or after stopping, since finished then closes the
// window.
bool StationPresenter::stop_requested() {
  // Only a close request from outside gets here while a box is open (the
  // window takes no keys then): the box is answered first.
  if (asking_) return false;
  if (finished_ || !station_) return true;
  if (stopping_) return false;  // once asked, the window closes when the station has finished
  if (uploads_running()) {
    const bool yes = ask_yes_no(kStopQuestion);
    // Stopped and finished at an interrupt while the question was open.
    if (std::exchange(close_when_answered_, false)) return true;
    // stopping_ may have been set by stop_now while the question was open.
    if (!yes || stopping_) return false;
  }
  stopping_ = true;
  say("stopping: uploads in progress are cancelled");
  station_->stop();
  // The station may have finished at once (nothing ran), and closed the window.
  return false;
}

// Stops without asking, even with uploads running.
void StationPresenter::stop_now() {
  if (finished_ || !station_) {
    // Stopped by itself already (the board limit, the record): nothing
    // would close the window any more.
    close();
    return;
  }
  if (stopping_) return;
  stopping_ = true;
  say("stopping: uploads in progress are cancelled");
  station_->stop();
}

// Tries every column count and keeps the one giving the largest 16:10 tile. E.g. 4 tiles in
// 1600x500: 1 column gives scale 12.5, 2 give 25, and 3 and 4 also reach 25 but only a strictly
// larger scale replaces it, so 2 is chosen.
std::size_t grid_columns(std::size_t count, int width, int height) {
  if (count == 0 || width <= 0 || height <= 0) return 1;
  std::size_t best = 1;
  double best_scale = 0.0;
  for (std::size_t columns = 1; columns <= count; ++columns) {
    const std::size_t rows = (count + columns - 1) / columns;
    const double w = static_cast<double>(width) / static_cast<double>(columns);
    const double h = static_cast<double>(height) / static_cast<double>(rows);
    const double scale = std::min(w / 16.0, h / 10.0);
    if (scale > best_scale) {
      best_scale = scale;
      best = columns;
    }
  }
  return best;
}

// 16-bit mono PCM at 22050 Hz. The first PASS note has 22050*110/1000 = 2425 samples; each note
// fades in and out over 200 samples, at amplitude 9000.
std::vector<std::uint8_t> sound_wav(StationSound sound) {
  constexpr std::uint32_t kRate = 22050;
  struct Note {
    double hz;
    std::uint32_t ms;
  };
  const std::vector<Note> notes = sound == StationSound::Pass ? std::vector<Note>{{880.0, 110}, {1320.0, 170}}
                                                              : std::vector<Note>{{196.0, 450}};
  std::vector<std::int16_t> samples;
  for (const Note& note : notes) {
    const std::uint32_t n = kRate * note.ms / 1000;
    for (std::uint32_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / kRate;
      // A square wave for the FAIL's buzz, a sine for the PASS; short fades against clicks.
      const double sine = std::sin(2.0 * 3.14159265358979 * note.hz * t);
      const double wave = sound == StationSound::Pass ? sine : (sine >= 0.0 ? 1.0 : -1.0);
      const double fade = std::min({1.0, static_cast<double>(i) / 200.0, static_cast<double>(n - i) / 200.0});
      samples.push_back(static_cast<std::int16_t>(wave * fade * 9000.0));
    }
  }
  // The 44-byte header's RIFF size counts what follows its first 8 bytes: 36 + data_bytes.
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> wav;
  wav.reserve(44 + data_bytes);
  // Byte by byte: an insert of the range trips the compiler's overflow check.
  const auto text = [&wav](const char* four) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<std::uint8_t>(four[i]));
  };
  const auto u32 = [&wav](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto u16 = [&wav](std::uint32_t v) {
    for (int i = 0; i < 2; ++i) wav.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  text("RIFF");
  u32(36 + data_bytes);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(kRate);
  // Byte rate is two bytes per mono sample; then block align 2 and 16 bits per sample.
  u32(kRate * 2);
  u16(2);
  u16(16);
  text("data");
  u32(data_bytes);
  // The cast keeps the two's-complement bits, written little-endian like the header fields.
  for (const std::int16_t s : samples) u16(static_cast<std::uint16_t>(s));
  return wav;
}

// Returns the new focus index for an arrow key, and nullopt for other keys or when nothing is
// focused.
std::optional<std::size_t> StationPresenter::key(StationKey key, int focused, std::size_t columns) {
  const auto move = [&](Direction direction) -> std::optional<std::size_t> {
    if (focused < 0 || tiles_.empty()) return std::nullopt;
    return neighbour(static_cast<std::size_t>(focused), tiles_.size(), columns, direction);
  };
  switch (key) {
    case StationKey::Enter: enter(focused); return std::nullopt;
    case StationKey::Escape: escape(); return std::nullopt;
    case StationKey::Backspace: backspace(); return std::nullopt;
    case StationKey::NewShift: new_shift(); return std::nullopt;
    case StationKey::Left: return move(Direction::Left);
    case StationKey::Right: return move(Direction::Right);
    case StationKey::Up: return move(Direction::Up);
    case StationKey::Down: return move(Direction::Down);
  }
  return std::nullopt;
}

std::string header_image_line(const StationHeader& header) {
  return header.image + "  " + header.sha256 + "  " + header.part + "  " + header.pace;
}

std::string header_people_line(const StationHeader& header) {
  std::string people = header.operator_name;
  if (!header.work_order.empty()) people += (people.empty() ? "" : "  ") + header.work_order;
  return people;
}

std::string footer_record_line(const StationFooter& footer) {
  return footer.record_broken ? footer.record_state : footer.record + "  (" + footer.record_state + ")";
}

// Boxes nest inward: the border, then the scan mark, then the focus mark, then the face. Sizes
// follow the face's height: at h = 200, pad is 10, name 34 px, small 18 px, big 44 px and a small
// row 25.
TileLayout tile_layout(const StationTile& tile, int width, int height, bool focused) {
  TileLayout l;
  const auto shrink = [](TileBox b, int by) { return TileBox{b.x + by, b.y + by, b.width - 2 * by, b.height - 2 * by}; };
  TileBox inner = shrink(TileBox{0, 0, width, height}, kTileBorder);
  if (tile.scan_target) {
    l.scan_mark = inner;
    inner = shrink(inner, kTileMark);
  }
  if (focused) {
    l.focus_mark = inner;
    inner = shrink(inner, kTileMark);
  }
  l.face = inner;
  const int h = inner.height;
  const int pad = std::max(4, h / 20);
  l.gap = 2 * pad;
  // What is left for the lines below, from `top` to the face's bottom less a margin.
  const int left = inner.x + pad;
  const int line_width = inner.width - 2 * pad;
  const int bottom = inner.y + inner.height - pad / 2;  // one past the last row
  int top = inner.y + pad / 2;
  // A row's height is clipped to what is left above bottom, and can reach zero or less on a small
  // tile.
  const auto row = [&](int row_height) { return TileBox{left, top, line_width, std::min(row_height, bottom - top)}; };
  l.name_px = std::clamp(h * 17 / 100, 12, 56);
  l.small_px = std::clamp(h * 9 / 100, 10, 20);
  l.big_px = std::clamp(h * 22 / 100, 14, 72);
  const int small_row = l.small_px * 14 / 10;

  // The name, large, on a line of its own; the state's word and the port,
  // small, below it.
  l.name = row(l.name_px * 13 / 10);
  top += l.name_px * 13 / 10;
  l.state_row = row(small_row);
  top += small_row;
  if (!tile.result.empty()) {
    l.result = row(l.big_px * 12 / 10);
    top += l.big_px * 12 / 10;
    if (!tile.reason.empty()) {
      l.reason = row(small_row);
      top += small_row;
    }
  }
  if (tile.progress >= 0) {
    const int bar_height = std::max(8, h / 8);
    l.bar = TileBox{left, top + pad / 2, line_width, bar_height};
    l.bar_filled = line_width * std::clamp(tile.progress, 0, 100) / 100;
    top = l.bar.y + bar_height - 1 + pad / 2;
  }
  // Serial and counts on the last line.
  top = std::max(top, bottom - 1 - small_row);
  l.last_row = row(small_row);
  return l;
}

// Edges hold rather than wrap: with 5 tiles in 3 columns, Right from 4 stays, Down from 1 goes to
// 4, and Down from 2 stays because 5 is past the last tile.
std::size_t StationPresenter::neighbour(std::size_t index, std::size_t count, std::size_t columns,
                                        Direction direction) {
  if (count == 0 || columns == 0) return index;
  switch (direction) {
    case Direction::Left: return index % columns == 0 ? index : index - 1;
    case Direction::Right: return index % columns == columns - 1 || index + 1 >= count ? index : index + 1;
    case Direction::Up: return index < columns ? index : index - columns;
    case Direction::Down: return index + columns >= count ? index : index + columns;
  }
  return index;
}

}  // namespace vantrel::ui
