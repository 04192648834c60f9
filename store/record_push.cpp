/*
 * Moves a station's record file into the store and keeps the confirmed byte offset in a companion
 * position file. starting_position trusts a kept position only when it names the same store and
 * falls just after a newline of the current record. read_lines then yields complete lines from an
 * offset. push_record loops over batches: it parses each line, inserts the rows in one
 * transaction, commits, writes the new position with replace_file (a temporary file, flushed, then
 * renamed) and only then reports it. Rows the server refuses as data are retried one by one and
 * copied to the .refused file, so the lines after them still go through.
 */
#include "store/record_push.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/file_path.h"
#include "station/record.h"
#include "station/record_reader.h"
#include "store/attempt_store.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vantrel::store {
namespace {

// Records grow beyond what a long reaches on Windows.
bool seek_to(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Reads the whole file in 4 KiB pieces; a read error ends the loop just as the end of the file
// does. `found` tells a missing file from an empty one, which read_position needs.
std::string read_whole(const std::string& path, bool* found) {
  std::string text;
  std::FILE* in = open_file_utf8(path, "rb");
  if (found) *found = in != nullptr;
  if (!in) return text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
  std::fclose(in);
  return text;
}

#ifdef _WIN32
// Writes "<path>.new" with no sharing, flushes it, then moves it over the target. The old file
// stays whole until the move, so a crash leaves either the old position or the new one. Each
// failure returns its reason with the system's error code; success returns an empty string.
std::string replace_file(const std::string& path, const std::string& text) {
  const std::wstring target = path_from_utf8(path).wstring();
  const std::wstring temporary = target + L".new";
  HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (file == INVALID_HANDLE_VALUE) return "cannot be written (error " + std::to_string(::GetLastError()) + ")";
  DWORD written = 0;
  const bool ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size() && ::FlushFileBuffers(file);
  // Read before CloseHandle, which can overwrite the last error.
  const DWORD error = ::GetLastError();
  ::CloseHandle(file);
  if (!ok) return "cannot be written (error " + std::to_string(error) + ")";
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move itself is flushed.
  if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return "cannot be replaced (error " + std::to_string(::GetLastError()) + ")";
  }
  return {};
}
#else
// Same steps as the Windows form: truncate or create "<path>.new", write, fsync, then rename over
// the target. A short write counts as a failure; there is no retry loop.
std::string replace_file(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // Saved before close, which may change errno.
  const int error = errno;
  ::close(fd);
  if (!ok) return std::strerror(error);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return std::strerror(errno);
  // The rename itself reaches the disk with its folder.
  const std::size_t slash = path.rfind('/');
  // Traced: "rec.log" gives ".", "/rec.log" gives "/", and "/data/rec.log" gives "/data".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened or synced is passed over: the rename has already happened, so
  // success is still returned.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}
#endif

// A refusal of the data itself (SQLSTATE class 22, a data exception, or 23,
// a constraint), not of the connection or the login.
bool refuses_the_data(const StoreError& e) {
  // rfind(x, 0) == 0 is a prefix test. "23505" counts as a refusal of the data; "08001" does not.
  return e.sqlstate().rfind("22", 0) == 0 || e.sqlstate().rfind("23", 0) == 0;
}

// The refused line, appended to the .refused file and on disk before the
// position moves past it.
void set_aside(const std::string& record_path, const std::string& line) {
  std::string error;
  // A file that cannot be opened or appended to becomes a VT003 StoreError. That is not class 22
  // or 23, so push_record lets it propagate and the position stays before the line.
  const std::unique_ptr<station::AppendFile> file = station::open_append_file(refused_path(record_path), &error);
  if (file) error = file->append(line + "\n");
  if (!error.empty()) throw StoreError("VT003", "the refused lines' file " + refused_path(record_path) + ": " + error);
}

}  // namespace

std::string position_path(const std::string& record_path) { return record_path + ".published"; }
std::string refused_path(const std::string& record_path) { return record_path + ".refused"; }

std::optional<Position> read_position(const std::string& path) {
  bool found = false;
  const std::string text = read_whole(path, &found);
  if (!found) return std::nullopt;
  // Parsing with exceptions off yields a discarded value for bad JSON, which then fails is_object
  // and gives nullopt.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  // Only "offset" is required; a missing or mistyped "line" or "store" leaves 0 or an empty name.
  if (!json.is_object() || !json.contains("offset") || !json["offset"].is_number_unsigned()) return std::nullopt;
  Position position;
  position.offset = json["offset"].get<std::uint64_t>();
  if (json.contains("line") && json["line"].is_number_unsigned()) position.line = json["line"].get<std::uint64_t>();
  if (json.contains("store") && json["store"].is_string()) position.store = json["store"].get<std::string>();
  return position;
}

std::string write_position(const std::string& path, const Position& position) {
  // ordered_json keeps the keys in the order offset, line, store. dump(-1) writes one compact
  // line, and the replace handler substitutes invalid UTF-8 in the store name instead of throwing.
  nlohmann::ordered_json json;
  json["offset"] = position.offset;
  json["line"] = position.line;
  json["store"] = position.store;
  const std::string reason =
      replace_file(path, json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
  return reason.empty() ? reason : path + ": " + reason;
}

Position starting_position(const std::string& record_path, const std::string& store) {
  Position start;
  start.store = store;
  const std::optional<Position> kept = read_position(position_path(record_path));
  // A position for another store, an unreadable one, or offset 0 all mean starting from the
  // record's first byte.
  if (!kept || kept->store != store || kept->offset == 0) return start;
  // The byte before the position must end a line of this record.
  std::FILE* in = open_file_utf8(record_path, "rb");
  if (!in) return start;
  char last = 0;
  // Traced: a kept offset of 120 needs byte 119 to be '\n'. If the record was cut to 100 bytes,
  // fread returns 0; if it was replaced and byte 119 is mid-line, the test fails. Either way
  // sending restarts from the start.
  const bool fits = seek_to(in, kept->offset - 1) &&
                    std::fread(&last, 1, 1, in) == 1 && last == '\n';
  std::fclose(in);
  return fits ? *kept : start;
}

std::vector<RecordLine> read_lines(const std::string& record_path, const Position& from, std::size_t max_lines,
                                   std::string* error) {
  std::vector<RecordLine> lines;
  std::FILE* in = open_file_utf8(record_path, "rb");
  if (!in) {
    if (error) *error = record_path + ": " + std::strerror(errno);
    return lines;
  }
  if (!seek_to(in, from.offset)) {
    if (error) *error = record_path + ": cannot be read beyond its start";
    std::fclose(in);
    return lines;
  }
  std::uint64_t offset = from.offset;
  std::uint64_t number = from.line;
  std::string pending;
  // `pending` carries a line split across two 64 KiB reads into the next read.
  char buffer[65536];
  // Stops once `max_lines` are collected. Bytes read past the last line are dropped, and the next
  // call seeks again to that line's end.
  while (lines.size() < max_lines) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
    if (n == 0) break;
    pending.append(buffer, n);
    std::size_t start = 0;
    for (std::size_t nl; lines.size() < max_lines && (nl = pending.find('\n', start)) != std::string::npos;
         start = nl + 1) {
      RecordLine line;
      line.text = pending.substr(start, nl - start);
      // The CR is stripped from the text but still counted in the offset. Traced: "ok\r\n" read
      // from offset 0 gives text "ok" and end 4.
      if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
      // nl + 1 - start is the line's length including its newline.
      offset += nl + 1 - start;
      line.end = offset;
      line.number = ++number;
      lines.push_back(std::move(line));
    }
    // A trailing line with no newline stays in pending; at the end of the file it is dropped and
    // read again once completed.
    pending.erase(0, start);
  }
  std::fclose(in);
  return lines;
}

PushCount push_record(Connection& connection, const std::string& record_path, Position& position,
                      const std::string& position_file, std::size_t batch,
                      const std::function<void(const std::string&)>& warn,
                      const std::function<void(const Position&, const PushCount&)>& committed,
                      const std::function<bool()>& go_on) {
  PushCount count;
  // Each pass is one transaction of up to `batch` lines. The loop returns the summed counts once
  // no complete line is left or `go_on` says stop.
  for (;;) {
    if (go_on && !go_on()) return count;
    std::string error;
    const std::vector<RecordLine> lines = read_lines(record_path, position, batch, &error);
    // An unreadable record is thrown as VT004 rather than being taken as having no new lines.
    if (!error.empty()) throw StoreError("VT004", error);
    if (lines.empty()) return count;
    PushCount part;
    std::vector<station::RecordRow> rows;
    std::vector<const RecordLine*> from;  // each row's line
    rows.reserve(lines.size());
    for (const RecordLine& line : lines) {
      ++part.lines;
      // Each line is parsed on its own with its newline restored, and only its first row is used.
      station::RecordRead read = station::read_records(line.text + "\n", record_path);
      // The reader numbers a line within the text it was given: say where it is in the file.
      for (const std::string& w : read.warnings) {
        if (warn) warn(record_path + ":" + std::to_string(line.number) + w.substr(w.find(": ")));
      }
      if (!read.error.empty() && warn) {
        warn(record_path + ":" + std::to_string(line.number) + read.error.substr(read.error.find(": ")) +
             "; not sent");
      }
      // Lines with no row are counted as passed over, yet the position still moves past them at
      // the end of the batch.
      if (read.rows.empty()) {
        ++part.passed_over;
        continue;
      }
      rows.push_back(std::move(read.rows.front()));
      // The pointers into `lines` stay valid because the vector is not changed again in this pass.
      from.push_back(&line);
    }
    try {
      connection.begin();
      AttemptWriter writer(connection);
      std::vector<const station::RecordRow*> pointers;
      for (const station::RecordRow& row : rows) pointers.push_back(&row);
      // Rows insert_all does not count as new are counted as ones the store already had.
      part.stored = writer.insert_all(pointers);
      part.already = rows.size() - part.stored;
      connection.commit();
    } catch (const StoreError& e) {
      // The rollback drops the whole batch. Errors other than refused data go up to the caller
      // with the position unchanged, so the same batch is sent again later.
      connection.rollback();
      if (!refuses_the_data(e)) throw;
      // The server refuses a line's data, which no retry mends: each line
      // goes on its own, and one the server refuses again is set aside in
      // the .refused file beside the record (a record itself, to be pushed
      // once the cause is mended), so that the lines after it are not held
      // back. The line stays in the record.
      part.stored = 0;
      // Reset because the rolled-back batch stored nothing; the one-by-one pass counts afresh.
      part.already = 0;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        try {
          connection.begin();
          AttemptWriter one(connection);
          // Each row gets its own transaction, so one refusal cannot undo the rows before it.
          ++(one.insert(rows[i]) ? part.stored : part.already);
          connection.commit();
        } catch (const StoreError& refusal) {
          connection.rollback();
          if (!refuses_the_data(refusal)) throw;
          // If setting the line aside fails, its VT003 error leaves this function before the
          // position is written. A later pass then resends the batch, and the rows committed here
          // count as ones the store already had.
          set_aside(record_path, from[i]->text);
          ++part.refused;
          part.refusal = record_path + ":" + std::to_string(from[i]->number) + ": refused by the plant's store (" +
                         refusal.what() + "); set aside in " + refused_path(record_path);
          if (warn) warn(part.refusal);
        }
      }
    }
    // The position moves past every line read, including lines passed over and lines set aside.
    position.offset = lines.back().end;
    position.line = lines.back().number;
    // Written only after the commit. A stop between the two resends these lines, and the store
    // counts them as ones it already had.
    const std::string reason = write_position(position_file, position);
    if (!reason.empty()) throw StoreError("VT003", "the position file " + reason);
    // Called only once the new position is on disk.
    if (committed) committed(position, part);
    count.lines += part.lines;
    count.stored += part.stored;
    count.already += part.already;
    count.passed_over += part.passed_over;
    count.refused += part.refused;
    // An empty refusal from this transaction keeps the earlier one, so the total holds the latest
    // refusal.
    if (!part.refusal.empty()) count.refusal = part.refusal;
  }
}

}  // namespace vantrel::store
