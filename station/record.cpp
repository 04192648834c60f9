/*
 * Writes the station's record. record_line() serializes one attempt into a JSON object whose keys
 * keep insertion order, and JsonLinesRecord appends that line, or an event line, with its newline
 * through an AppendFile. open_append_file() picks the platform's file, ends a cut-off last line
 * and returns an owner that closes the file when destroyed. Times convert both ways between
 * milliseconds since 1970 and ISO 8601 text through day counts, with no time zone involved.
 */
#include "station/record.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/file_path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifndef VANTREL_VERSION_TEXT
#define VANTREL_VERSION_TEXT "0"
#endif

namespace vantrel::station {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the usual
// era-based conversion; no time zone or leap second involved).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so February is the last month and its leap day needs no special
  // case. For example, 1970-01-01 becomes year 1969, day 306 of that year, and comes out as day 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March (0) to February (11). January and February belong to the next
  // calendar year, hence the +1 below.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

#ifdef _WIN32
std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // Falls back to "error <code>" when the system has no text for the code. Trailing periods and
  // line breaks are trimmed next, so the text fits inside "(<reason>)".
  std::wstring wide = n && text ? std::wstring(text, n) : L"error " + std::to_wstring(code);
  if (text) ::LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) wide.pop_back();
  return utf8_from_path(std::filesystem::path(wide));
}

class Win32AppendFile final : public AppendFile {
 public:
  explicit Win32AppendFile(HANDLE file) : file_(file) {}
  ~Win32AppendFile() override { ::CloseHandle(file_); }
  std::string append(std::string_view text) override {
    DWORD written = 0;
    if (!::WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      return system_message(::GetLastError());
    }
    // A partial write counts as a failure and the rest is not retried, so one line stays one
    // write.
    if (written != text.size()) return "only " + std::to_string(written) + " bytes of the record were written";
    if (!::FlushFileBuffers(file_)) return system_message(::GetLastError());
    return {};
  }

 private:
  HANDLE file_;
};
#else
class PosixAppendFile final : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override { ::close(fd_); }
  std::string append(std::string_view text) override {
    // O_APPEND makes the single write land at the end, even if another process appended in the
    // meantime.
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) return std::strerror(errno);
    if (static_cast<std::size_t>(n) != text.size()) {
      // A short write to a file means the disk is full; say it as the system would.
      return std::strerror(ENOSPC);
    }
    if (::fsync(fd_) != 0 && errno != EINVAL) return std::strerror(errno);  // EINVAL: a device without sync
    return {};
  }

 private:
  int fd_;
};
#endif

}  // namespace

std::string_view program_version() { return VANTREL_VERSION_TEXT; }

std::string utc_iso8601(std::int64_t ms) {
  // C++ division truncates toward zero, so a negative time leaves a negative remainder, which is
  // moved into the previous day. For example, ms = -1 yields day -1 and 86399999 ms, printed as
  // 1969-12-31T23:59:59.999Z.
  std::int64_t days = ms / 86400000;
  std::int64_t rest = ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  std::int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  civil_from_days(days, y, m, d);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(y), m, d,
                static_cast<int>(rest / 3600000), static_cast<int>(rest / 60000 % 60),
                static_cast<int>(rest / 1000 % 60), static_cast<int>(rest % 1000));
  return text;
}

std::optional<std::int64_t> parse_utc_iso8601(std::string_view text) {
  // Exactly the form utc_iso8601 writes: YYYY-MM-DDTHH:MM:SS.mmmZ
  if (text.size() != 24) return std::nullopt;
  // 'd' marks a required digit and every other character must match exactly, so length and
  // separators are checked before any number is read.
  const std::string_view shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const int y = number(0, 4);
  const int mo = number(5, 2);
  const int d = number(8, 2);
  const int h = number(11, 2);
  const int mi = number(14, 2);
  const int s = number(17, 2);
  const int ms = number(20, 3);
  // A second of 60 is accepted and lands on the next minute's second 0, since 60 × 1000 ms is
  // simply added.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  const std::int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  return ((days * 24 + h) * 60 + mi) * 60000 + static_cast<std::int64_t>(s) * 1000 + ms;
}

std::int64_t wall_clock_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string record_line(const Attempt& attempt, const RecordContext& context, std::int64_t time_ms) {
  nlohmann::ordered_json record;
  record["time"] = utc_iso8601(time_ms);
  // Empty optional fields are left out rather than written as "".
  if (!attempt.id.empty()) record["id"] = attempt.id;
  if (!attempt.operator_name.empty()) record["operator"] = attempt.operator_name;
  if (!attempt.work_order.empty()) record["work_order"] = attempt.work_order;
  if (!attempt.board_serial.empty()) record["board_serial"] = attempt.board_serial;
  if (!attempt.serial_check.empty()) record["serial_check"] = attempt.serial_check;
  record["station"] = context.station;
  record["slot"] = attempt.slot;
  record["port"] = attempt.port;
  // The usb object appears only when a lookup is set, the lookup finds a device, and at least one
  // of its four fields is non-empty.
  if (context.usb) {
    if (const std::optional<UsbDevice> usb = context.usb(attempt.port)) {
      nlohmann::ordered_json details = nlohmann::ordered_json::object();
      if (!usb->vid.empty()) details["vid"] = usb->vid;
      if (!usb->pid.empty()) details["pid"] = usb->pid;
      if (!usb->serial.empty()) details["serial"] = usb->serial;
      if (!usb->location.empty()) details["location"] = usb->location;
      if (!details.empty()) record["usb"] = details;
    }
  }
  record["image"] = {{"path", context.image_path}, {"sha256", context.image_sha256}, {"extent", context.image_extent}};
  record["part_expected"] = attempt.part_expected;
  if (attempt.outcome.part_reported) record["part_reported"] = *attempt.outcome.part_reported;
  record["result"] = attempt.outcome.pass ? "pass" : "fail";
  if (!attempt.outcome.pass) {
    record["reason"] = attempt.outcome.reason();
    record["fail_kind"] = std::string(fail_kind_key(attempt.outcome.kind));
    // Left out when empty, unlike result_event, which always writes the diagnosis on a fail.
    if (!attempt.outcome.diagnosis.empty()) record["diagnosis"] = attempt.outcome.diagnosis;
  }
  record["exit_code"] = attempt.outcome.exit_code();
  if (attempt.outcome.block) record["block"] = *attempt.outcome.block;
  record["bytes_sent"] = attempt.bytes_sent;
  record["duration_ms"] = attempt.duration_ms;
  record["pace"] = std::string(pace_name(attempt.pace));
  record["attempt"] = attempt.attempt;
  record["final"] = attempt.final;
  record["version"] = context.version;
  // Names and paths that are not UTF-8 are kept as far as they go rather than
  // refused: a record is never lost over a file name.
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string JsonLinesRecord::append_event(const std::string& event, const std::string& slot, const std::string& by) {
  // Without a clock in the context, the time is 0, written as 1970-01-01T00:00:00.000Z.
  const std::int64_t now = context_.now_ms ? context_.now_ms() : 0;
  nlohmann::ordered_json line;
  line["time"] = utc_iso8601(now);
  line["event"] = event;
  line["station"] = context_.station;
  if (!slot.empty()) line["slot"] = slot;
  line["by"] = by;
  // The newline goes in the same append, so a line and its end reach the disk in one write and one
  // flush.
  return file_->append(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

std::string JsonLinesRecord::append(const Attempt& attempt) {
  const std::int64_t now = context_.now_ms ? context_.now_ms() : 0;
  return file_->append(record_line(attempt, context_, now) + "\n");
}

std::unique_ptr<AppendFile> open_append_file(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& reason) -> std::unique_ptr<AppendFile> {
    // Every failure reason is prefixed with the path, e.g. "<path>: Is a directory".
    if (error) *error = path + ": " + reason;
    return nullptr;
  };
#ifdef _WIN32
  const std::wstring wide = path_from_utf8(path).wstring();
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // A directory is refused before CreateFileW, so the reason reads "Is a directory".
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return fail("Is a directory");
  }
  // OPEN_ALWAYS creates a missing file. Read access is requested so the last byte can be checked,
  // and FILE_SHARE_READ lets other programs read the record while the station holds it open.
  HANDLE file = ::CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(system_message(::GetLastError()));
  LARGE_INTEGER size{};
  bool cut = false;
  if (::GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    LARGE_INTEGER last{};
    last.QuadPart = size.QuadPart - 1;
    char byte = 0;
    DWORD read = 0;
    if (::SetFilePointerEx(file, last, nullptr, FILE_BEGIN) && ::ReadFile(file, &byte, 1, &read, nullptr) &&
        read == 1) {
      // A last byte other than a newline marks a line cut short. An empty file or a failed read
      // counts as not cut.
      cut = byte != '\n';
    }
  }
  auto out = std::make_unique<Win32AppendFile>(file);
#else
  // O_RDWR rather than O_WRONLY, so pread can look at the last byte. O_APPEND still sends every
  // write to the end, and O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int first = errno;
    // A file we may append to but not read: its last line cannot be looked at.
    const int wfd = first == EACCES ? ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
    if (wfd < 0) return fail(std::strerror(first));
    return std::make_unique<PosixAppendFile>(wfd);
  }
  struct stat info {};
  bool cut = false;
  // Only a regular, non-empty file is checked, since a device or pipe has no last byte to read.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    char byte = 0;
    cut = ::pread(fd, &byte, 1, info.st_size - 1) == 1 && byte != '\n';
  }
  auto out = std::make_unique<PosixAppendFile>(fd);
#endif
  if (cut) {
    // Ending the cut line goes through the same append, with its flush. If that fails, the open
    // fails and out's destructor closes the file.
    const std::string reason = out->append("\n");
    if (!reason.empty()) return fail(reason);
  }
  return out;
}

}  // namespace vantrel::station
