// Sending a station's record to the plant's store, exactly once: what the
// store has confirmed is kept as a position in a companion file beside the
// record (<record>.published), written and flushed to the disk only after
// the server's commit. A send begins at that position; a line sent twice
// (the station stopped between the commit and the position's write) is
// stored once all the same, by its id.
//
// The position file names the store it counts for: a record sent to
// another store, a record that was replaced or cut (shorter than the
// position, or no line ending there), starts again from its first line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/odbc.h"

namespace vantrel::store {

std::string position_path(const std::string& record_path);
// The file beside the record that holds the attempts the store refused, as
// they were written: "<record>.refused".
std::string refused_path(const std::string& record_path);

struct Position {
  std::uint64_t offset = 0;  // bytes of the record confirmed, up to a line's end
  std::uint64_t line = 0;    // lines of the record within them
  std::string store;         // StoreTarget::shown
};
// Nothing for a missing or unreadable file.
std::optional<Position> read_position(const std::string& path);
// Written to a new file, flushed, and put in place of the old one; empty on
// success, otherwise the system's reason.
std::string write_position(const std::string& path, const Position& position);

// Where sending `record_path` to `store` begins: the position file's, where
// it counts for this store and still fits the record; otherwise the start.
Position starting_position(const std::string& record_path, const std::string& store);

// A complete line of a record beyond a position.
struct RecordLine {
  std::uint64_t end = 0;     // the offset just after its newline
  std::uint64_t number = 0;  // 1 for the file's first line
  std::string text;          // without the newline
};
// Up to `max_lines` complete lines from `from` (a line not yet ended is
// left for later); `error` names the system's reason when the file cannot be read.
std::vector<RecordLine> read_lines(const std::string& record_path, const Position& from, std::size_t max_lines,
                                   std::string* error);

struct PushCount {
  std::uint64_t lines = 0;      // complete lines sent or passed over
  std::uint64_t stored = 0;     // attempts new to the store
  std::uint64_t already = 0;    // attempts the store had
  std::uint64_t passed_over = 0;  // station events, blank and unreadable lines
  std::uint64_t refused = 0;      // attempts whose data the store refused, set aside
  std::string refusal;            // the last refusal: "<record>:<line>: refused by the plant's store (...); ..."
};

// Sends the lines of `record_path` beyond `position` in transactions of up
// to `batch` lines; after each commit the position moves on and is written
// to `position_file`. Lines that are no attempt (events, lines cut short or
// malformed) are passed over, each unreadable one with a warning. An
// attempt whose data the store refuses (a data exception or a constraint,
// which no retry mends) is set aside in refused_path() with a warning, and
// the lines after it go on. Throws
// StoreError from the server; a position that cannot be written is a
// StoreError with SQLSTATE "VT003".
// `committed`, when given, is told each new position once it is on disk,
// with what that transaction did;
// `go_on`, when given, is asked before each transaction (false: stop there).
PushCount push_record(Connection& connection, const std::string& record_path, Position& position,
                      const std::string& position_file, std::size_t batch,
                      const std::function<void(const std::string&)>& warn,
                      const std::function<void(const Position&, const PushCount&)>& committed = {},
                      const std::function<bool()>& go_on = {});

}  // namespace vantrel::store
