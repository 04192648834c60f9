/*
 * Draws the station's events for the operator and, when a JSON stream is set, writes each event
 * there as one line. Each observer callback first refreshes the slot's row with `row`, then either
 * redraws the whole table in place or prints one plain line. The table is built from rows kept in
 * the order slots first appeared, plus the last totals and publish status. `redraw` moves the
 * cursor up over the `drawn_` lines it printed last and overwrites them, and `erase_table` clears
 * them so a note can be printed before the table is drawn again below it. Widths are counted in
 * terminal columns, not bytes, by `piece_at`, which `display_columns`, `tail` and `fit_columns`
 * share.
 */
#include "cli/station_view.h"

#include <algorithm>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "station/events.h"
#include "station/figures.h"

namespace vantrel::cli {
namespace {

constexpr int kBarWidth = 20;               // characters of a slot's progress bar
constexpr std::size_t kMaxNameWidth = 32;   // columns of the slot column
constexpr std::size_t kMaxPortWidth = 40;   // columns of the port column
// Larger COLUMNS values are ignored, which keeps the cast to int in range.
constexpr int kMaxColumns = 32767;          // the widest COLUMNS taken at its word
constexpr std::string_view kEllipsis = "...";  // ASCII: a console's code page may lack the one-character ellipsis
constexpr char kEscape = '\x1b';
// SGR colour sequences; `kPlain` resets, and is appended after every coloured line.
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kPlain = "\x1b[0m";

// One piece of a line as a terminal takes it: an escape sequence, or one
// character (a malformed UTF-8 byte counts as a character of its own, shown
// as a replacement mark).
struct Piece {
  std::size_t size = 0;     // bytes
  std::size_t columns = 0;
  // An escape sequence takes no columns and is kept by `fit_columns` even after a cut.
  bool escape = false;
};

// Columns of one code point: control characters and the listed zero-width ranges take 0, the
// listed wide ranges 2, everything else 1. For example U+4E2D lies in 0x4E00-0x9FFF and takes 2,
// and 'A' takes 1.
std::size_t char_columns(char32_t c) {
  if (c < 0x20 || c == 0x7F) return 0;
  const auto in = [c](char32_t first, char32_t last) { return c >= first && c <= last; };
  if (in(0x0300, 0x036F) || in(0x1AB0, 0x1AFF) || in(0x1DC0, 0x1DFF) || in(0x200B, 0x200F) ||
      in(0x20D0, 0x20FF) || in(0xFE00, 0xFE0F) || in(0xFE20, 0xFE2F)) {
    return 0;  // combining marks, zero-width spaces and variation selectors
  }
  if (in(0x1100, 0x115F) || in(0x2E80, 0x303E) || in(0x3041, 0x33FF) || in(0x3400, 0x4DBF) ||
      in(0x4E00, 0x9FFF) || in(0xA000, 0xA4CF) || in(0xAC00, 0xD7A3) || in(0xF900, 0xFAFF) ||
      in(0xFE30, 0xFE4F) || in(0xFF00, 0xFF60) || in(0xFFE0, 0xFFE6) || in(0x1F300, 0x1F64F) ||
      in(0x1F900, 0x1F9FF) || in(0x20000, 0x2FFFD) || in(0x30000, 0x3FFFD)) {
    return 2;  // East Asian wide and fullwidth characters, pictographs
  }
  return 1;
}

Piece piece_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // ESC '[' followed by bytes 0x20-0x3F and one final byte is a control sequence; ESC before any
  // other byte takes two bytes; a lone ESC at the end takes one. "\x1b[32m" is five bytes: ESC,
  // '[', the parameters '3' and '2', and the final 'm'.
  if (text[at] == kEscape) {
    std::size_t end = at + 1;
    if (end < text.size() && text[end] == '[') {
      // Control sequence: parameters and intermediates, then a final byte.
      ++end;
      while (end < text.size() && byte(end) >= 0x20 && byte(end) <= 0x3F) ++end;
      // A sequence cut off by the end of the text ends there without a final byte.
      if (end < text.size()) ++end;
    } else if (end < text.size()) {
      ++end;
    }
    return {end - at, 0, true};
  }
  const unsigned char lead = byte(at);
  // ASCII is one byte wide; a tab or other control byte counts 0 columns through char_columns.
  if (lead < 0x80) return {1, char_columns(lead), false};
  // The lead byte gives the length: 0xC0-0xDF two bytes, 0xE0-0xEF three, 0xF0-0xF7 four. A
  // continuation byte or 0xF8 and above stands alone, as does a sequence running past the end or
  // with a following byte not of the form 10xxxxxx; each counts as one byte of one column.
  const std::size_t size = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
  if (size == 1 || at + size > text.size()) return {1, 1, false};
  // Keeps the lead's payload bits: the mask 0x7F >> size is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four, and each continuation adds 6 bits. 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
  char32_t c = static_cast<char32_t>(lead & (0x7F >> size));
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {1, 1, false};
    c = static_cast<char32_t>((c << 6) | (byte(at + i) & 0x3Fu));
  }
  return {size, char_columns(c), false};
}

// The end of a long text, which tells by-path links apart.
std::string tail(const std::string& text, std::size_t width) {
  if (display_columns(text) <= width) return text;
  std::vector<Piece> pieces;
  // Splits into pieces first, so the walk back from the end never stops inside a UTF-8 character
  // or an escape sequence.
  for (std::size_t at = 0; at < text.size(); at += pieces.back().size) pieces.push_back(piece_at(text, at));
  std::size_t used = kEllipsis.size();
  std::size_t from = text.size();
  // Takes whole pieces from the end while they fit beside the three-column ellipsis. With width
  // 10, a 14-column ASCII name keeps its last 7 characters after "...".
  for (auto it = pieces.rbegin(); it != pieces.rend() && used + it->columns <= width; ++it) {
    used += it->columns;
    from -= it->size;
  }
  std::string out(kEllipsis);
  out.append(text, from, std::string::npos);
  return out;
}

// Pads by display columns, so wide characters and colour codes still line up; text already as wide
// or wider is returned unchanged.
std::string pad(const std::string& text, std::size_t width) {
  const std::size_t columns = display_columns(text);
  return columns >= width ? text : text + std::string(width - columns, ' ');
}

}  // namespace

bool no_color_requested() {
  const char* value = std::getenv("NO_COLOR");
  return value != nullptr && value[0] != '\0';
}

bool table_wanted(bool terminal, const char* term) {
  return terminal && (term == nullptr || std::string_view(term) != "dumb");
}

int terminal_columns(std::FILE* stream) {
#ifdef _WIN32
  // The handle of the console that the C stream's descriptor writes to.
  const HANDLE console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console != INVALID_HANDLE_VALUE && ::GetConsoleScreenBufferInfo(console, &info)) {
    // The visible window: never wider than the buffer, whose width is where a line wraps.
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return width;
  }
#else
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  // Only when the terminal gives no width, as for redirected output. COLUMNS must be wholly a
  // number from 1 to kMaxColumns: "120" gives 120, while "120x", "0" or "" fall through to 0.
  if (const char* value = std::getenv("COLUMNS")) {
    char* end = nullptr;
    const long columns = std::strtol(value, &end, 10);
    if (end != value && *end == '\0' && columns > 0 && columns <= kMaxColumns) return static_cast<int>(columns);
  }
  return 0;
}

std::size_t display_columns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Piece piece = piece_at(text, at);
    columns += piece.columns;
    at += piece.size;
  }
  return columns;
}

std::string fit_columns(std::string_view text, std::size_t columns) {
  if (display_columns(text) <= columns) return std::string(text);
  // Columns left for text before the ellipsis: 10 columns leave 7. With 3 or fewer the room is 0
  // and the ellipsis itself is cut to `columns` characters, so 2 gives "..".
  const std::size_t room = columns > kEllipsis.size() ? columns - kEllipsis.size() : 0;
  std::string out;
  std::size_t used = 0;
  bool cut = false;
  for (std::size_t at = 0; at < text.size();) {
    const Piece piece = piece_at(text, at);
    // Once a piece does not fit, every later visible piece is dropped, even a narrower one, but
    // escape sequences are still copied so the trailing kPlain resets the colour. A coloured
    // 90-column row cut to 79 keeps 76 columns, then "...", then the reset.
    if (piece.escape || (!cut && used + piece.columns <= room)) {
      out.append(text.substr(at, piece.size));
      used += piece.columns;
    } else if (!cut) {
      out.append(kEllipsis.substr(0, std::min(columns, kEllipsis.size())));
      cut = true;
    }
    at += piece.size;
  }
  return out;
}

// `started_ms_` is the start the footer uses while the station is in its first shift.
StationView::StationView(StationViewOptions options, Clock& clock)
    : options_(std::move(options)), clock_(clock), started_ms_(clock.now_ms()) {}

// Finds the slot's row by name and replaces its info with the newest, or appends a new row. Rows
// keep the order in which slots first appeared, and a name seen again never gets a second row.
StationView::Row& StationView::row(const station::SlotInfo& slot) {
  for (Row& r : rows_) {
    if (r.slot.name == slot.name) {
      r.slot = slot;
      return r;
    }
  }
  rows_.push_back({slot});
  return rows_.back();
}

// Does nothing without a JSON stream; each event is flushed so the reader receives it at once.
void StationView::json(const std::string& event) {
  if (!options_.json) return;
  std::fputs((event + "\n").c_str(), options_.json);
  std::fflush(options_.json);
}

void StationView::line(const std::string& text) {
  std::fputs((text + "\n").c_str(), options_.out);
  std::fflush(options_.out);
}

void StationView::slot_added(const station::SlotInfo& slot) {
  row(slot);
  if (options_.table) {
    redraw();
  } else {
    line("slot " + slot.name + ": " + slot.port);
  }
}

void StationView::slot_changed(const station::SlotInfo& slot) {
  row(slot);
  // Without a wall clock the JSON events carry 0 as their time.
  const std::int64_t now = options_.now_ms ? options_.now_ms() : 0;
  json(station::state_event(slot, now));
  if (options_.table) {
    redraw();
    return;
  }
  switch (slot.state) {
    case station::SlotState::Pass:
    case station::SlotState::Fail:
      return;  // the result's line says it
    case station::SlotState::Settling:
      line(slot.name + ": board in, settling");
      return;
    case station::SlotState::Uploading:
      // The attempt number appears only from the second attempt on, as in "A1: uploading (attempt
      // 2)".
      line(slot.name + ": uploading" + (slot.attempt > 1 ? " (attempt " + std::to_string(slot.attempt) + ")" : ""));
      return;
    default:
      line(slot.name + ": " + station::state_text(slot));
      return;
  }
}

void StationView::progress(const station::SlotInfo& slot) {
  row(slot);
  // A JSON event, and without the table a plain line, go out only when `tenths_.reached` returns a
  // tenth: tenth 3 prints "A1: 30 %". The table is redrawn on every progress call.
  const std::optional<int> tenth = tenths_.reached(slot);
  if (tenth) json(station::progress_event(slot, options_.now_ms ? options_.now_ms() : 0));
  if (options_.table) {
    redraw();
  } else if (tenth) {
    line(slot.name + ": " + std::to_string(*tenth * 10) + " %");
  }
}

void StationView::result(const station::SlotInfo& slot, const station::Attempt& attempt) {
  row(slot);
  json(station::result_event(slot, attempt, options_.now_ms ? options_.now_ms() : 0));
  if (options_.table) {
    redraw();
    return;
  }
  std::string text = slot.name + ": " + station::result_text(attempt.outcome) + " (" +
                     station::seconds_text(attempt.duration_ms);
  // A final second attempt prints "A1: <result> (<seconds>, attempt 2)". A first attempt that will
  // be retried ends in ", attempt 1; trying again)"; a final first attempt shows no number.
  if (attempt.attempt > 1 || !attempt.final) text += ", attempt " + std::to_string(attempt.attempt);
  text += !attempt.final ? "; trying again)" : ")";
  line(text);
}

void StationView::totals(const station::Totals& t) {
  totals_ = t;
  if (options_.table) redraw();
}

void StationView::port_shared(const station::SlotInfo& slot, const std::string& text) {
  row(slot);
  json(station::port_shared_event(slot, text, options_.now_ms ? options_.now_ms() : 0));
  note(slot.name + ": " + slot.port + ": warning: " + text);
}

void StationView::record_failed(const std::string& reason) {
  // The table is erased before the error goes to standard error and drawn again after it, so the
  // message stays above the table.
  erase_table();
  std::fprintf(stderr, "error: %s\n", station::record_failed_text(reason).c_str());
  std::fflush(stderr);
  if (options_.table) redraw();
}

void StationView::shift_started(const std::vector<station::SlotInfo>& all, const station::Totals& totals,
                                const std::string& by) {
  // Every slot's row takes the info sent with the new shift, and the footer the new totals.
  for (const station::SlotInfo& slot : all) row(slot);
  totals_ = totals;
  json(station::shift_event(totals, by, options_.now_ms ? options_.now_ms() : 0));
  if (options_.table) redraw();
}

void StationView::finished() {
  // The stopped event carries the last totals the view received; `on_finished` then lets the
  // caller end its loop.
  json(station::stopped_event(totals_, options_.now_ms ? options_.now_ms() : 0));
  if (options_.on_finished) options_.on_finished();
}

void StationView::publishing(const station::PublishStatus& status) {
  const std::int64_t now = options_.now_ms ? options_.now_ms() : 0;
  json(station::publish_event(status, now));
  // Plain lines: when the alarm or its cause changes, not for every record sent.
  const bool news = !publish_ || publish_->alarm != status.alarm || publish_->cause != status.cause;
  // Kept for the footer, which always shows the latest status.
  publish_ = status;
  if (options_.table) {
    redraw();
  } else if (news) {
    line((status.alarm ? "ALARM: " : "") + station::publish_text(status, now));
  }
}

// Erase, print, redraw: the note lands where the table's top was and the table is drawn again
// below it, so notes scroll up while the table stays at the bottom.
void StationView::note(const std::string& text) {
  erase_table();
  line(text);
  if (options_.table) redraw();
}

void StationView::close() {
  if (options_.table) redraw();
  // With `drawn_` at 0, later redraws and erases leave this table alone, and what follows prints
  // below it.
  drawn_ = 0;
}

std::vector<std::string> StationView::table_lines() const {
  const std::uint32_t now = clock_.now_ms();
  struct Cells {
    std::string cells[7];
    const char* colour = nullptr;
  };
  std::vector<Cells> table;
  table.push_back({{"SLOT", "PORT", "STATE", "RATE", "TIME", "PASS", "FAIL"}});
  for (const Row& r : rows_) {
    const station::SlotInfo& s = r.slot;
    Cells c;
    c.cells[0] = tail(s.name, kMaxNameWidth);
    c.cells[1] = tail(s.port, kMaxPortWidth);
    // Pass, Fail and Locked keep the slot's elapsed_ms, an upload counts from its start to `now`,
    // and other states show no time and a rate over 0 ms.
    std::uint32_t ms = s.elapsed_ms;
    switch (s.state) {
      case station::SlotState::Uploading: {
        const int percent = std::clamp(s.progress, 0, 100);
        // 47 % fills 47 * 20 / 100 = 9 of the 20 cells (integer division rounds down):
        // "[#########-----------]  47 %".
        const int filled = percent * kBarWidth / 100;
        char text[16];
        std::snprintf(text, sizeof text, "%3d %%", percent);
        // Appended piece by piece: the i686 compiler's -Wrestrict misreads a chain of +.
        std::string bar = "[";
        bar.append(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(kBarWidth - filled), '-');
        bar += "] ";
        bar += text;
        c.cells[2] = std::move(bar);
        if (s.attempt > 1) c.cells[2] += " attempt " + std::to_string(s.attempt);
        ms = now - s.started_ms;
        break;
      }
      case station::SlotState::Pass:
        c.cells[2] = station::state_text(s);
        c.colour = kGreen;
        break;
      case station::SlotState::Fail:
      case station::SlotState::Locked:
        c.cells[2] = station::state_text(s);
        c.colour = kRed;
        break;
      default:
        c.cells[2] = station::state_text(s);
        ms = 0;
        break;
    }
    c.cells[3] = station::rate_text(s.bytes_sent, ms);
    // The TIME cell stays empty where no time is counted.
    c.cells[4] = ms > 0 ? station::seconds_text(ms) : "";
    c.cells[5] = std::to_string(s.shift_passed);
    c.cells[6] = std::to_string(s.shift_failed);
    table.push_back(c);
  }
  // Each column is as wide as its widest cell, header included, measured in display columns.
  std::size_t width[7] = {};
  for (const Cells& c : table) {
    for (std::size_t i = 0; i < 7; ++i) width[i] = std::max(width[i], display_columns(c.cells[i]));
  }
  std::vector<std::string> lines;
  for (const Cells& c : table) {
    std::string text;
    // Cells are joined by two spaces; the last column is not padded, so no line ends in spaces.
    for (std::size_t i = 0; i < 7; ++i) text += (i ? "  " : "") + (i + 1 < 7 ? pad(c.cells[i], width[i]) : c.cells[i]);
    // The colour wraps the whole row, and only when colour is on.
    if (c.colour && options_.colour) text = c.colour + text + kPlain;
    lines.push_back(text);
  }
  // The shift's counts: the station's first shift from the view's start.
  lines.push_back(
      station::shift_totals_text(totals_, totals_.shift.number > 1 ? totals_.shift.started_ms : started_ms_, now));
  // The publish line appears only once a status has come; an alarm gets "ALARM: " and, with
  // colour, red.
  if (publish_) {
    std::string text = station::publish_text(*publish_, options_.now_ms ? options_.now_ms() : 0);
    if (publish_->alarm) text = "ALARM: " + text;
    if (publish_->alarm && options_.colour) {
      text.insert(0, kRed);
      text += kPlain;
    }
    lines.push_back(text);
  }
  return lines;
}

void StationView::erase_table() {
  if (drawn_ == 0) return;
  // To the start of the table's first line, and away with everything below.
  std::fprintf(options_.out, "\x1b[%zuF\x1b[J", drawn_);
  drawn_ = 0;
}

void StationView::redraw() {
  if (!options_.table) return;
  const std::vector<std::string> lines = table_lines();
  const int columns = options_.columns ? options_.columns() : 0;
  // The last column stays empty: a character there makes some consoles
  // (Windows's) wrap at once, and the newline would then add a line.
  const std::size_t room = static_cast<std::size_t>(std::max(columns > 0 ? columns : kAssumedColumns, 1) - 1);
  // The frame is built as one string and written at once: up over the old table, then each cut
  // line followed by ESC[K, which clears what a longer old line left on its right, then ESC[J,
  // which clears old lines when the table got shorter.
  std::string text;
  if (drawn_ > 0) text = "\x1b[" + std::to_string(drawn_) + "F";
  for (const std::string& l : lines) text += fit_columns(l, room) + "\x1b[K\n";
  text += "\x1b[J";
  std::fputs(text.c_str(), options_.out);
  std::fflush(options_.out);
  // The lines just drawn, which the next redraw or erase moves up over; each was cut below the
  // width, so none wrapped and the count matches the screen.
  drawn_ = lines.size();
}

}  // namespace vantrel::cli
