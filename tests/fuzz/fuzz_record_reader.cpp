// Any record text: it reads without fault, either as rows (with warnings for
// cut lines) or as an error naming a line, and whatever reads can be
// summarised and exported; the JSON export reads back as that many records.
// Each row read holds what the line's JSON object says, as an object-building
// parser reads the line on its own (the reader reads from a parser's events,
// with two parsers behind it): texts, numbers and flags, a field given twice
// by its last value, null as no field.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "station/record_reader.h"

namespace {

using Json = nlohmann::json;

std::string text(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::uint64_t> number(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

const Json& part(const Json& object, const char* key) {
  static const Json none = Json::object();
  const auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : none;
}

// Whether `row` holds what its line's object says.
bool agrees(const vantrel::station::RecordRow& row) {
  const Json line = Json::parse(row.raw, nullptr, false);
  if (!line.is_object()) return false;
  const Json& usb = part(line, "usb");
  const Json& image = part(line, "image");
  std::vector<std::string> diagnosis;
  if (const auto it = line.find("diagnosis"); it != line.end() && it->is_array()) {
    for (const Json& item : *it) diagnosis.push_back(item.get<std::string>());
  }
  const auto final = line.find("final");
  return row.time == text(line, "time") && row.id == text(line, "id") && row.station == text(line, "station") &&
         row.slot == text(line, "slot") && row.port == text(line, "port") &&
         row.operator_name == text(line, "operator") && row.work_order == text(line, "work_order") &&
         row.board_serial == text(line, "board_serial") && row.serial_check == text(line, "serial_check") &&
         row.usb_vid == text(usb, "vid") && row.usb_pid == text(usb, "pid") && row.usb_serial == text(usb, "serial") &&
         row.usb_location == text(usb, "location") && row.image_path == text(image, "path") &&
         row.image_sha256 == text(image, "sha256") && row.image_extent == number(image, "extent") &&
         row.part_expected == number(line, "part_expected") && row.part_reported == number(line, "part_reported") &&
         row.pass == (text(line, "result") == "pass") && row.reason == text(line, "reason") &&
         row.fail_kind == text(line, "fail_kind") && row.diagnosis == diagnosis &&
         static_cast<std::uint64_t>(row.exit_code) == number(line, "exit_code").value_or(0) &&
         row.block == number(line, "block") && row.bytes_sent == number(line, "bytes_sent") &&
         row.duration_ms == number(line, "duration_ms") && row.pace == text(line, "pace") &&
         row.attempt == number(line, "attempt") && row.version == text(line, "version") &&
         row.final == (final != line.end() && final->is_boolean() ? std::optional<bool>(final->get<bool>())
                                                                    : std::nullopt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const vantrel::station::RecordRead read = vantrel::station::read_records(input, "f");
  if (!read.error.empty()) {
    if (read.error.rfind("f:", 0) != 0) std::abort();
    return 0;
  }
  std::size_t last_line = 0;
  for (const auto& row : read.rows) {
    if (row.line <= last_line || row.attempt == 0) std::abort();
    if (!agrees(row)) std::abort();
    last_line = row.line;
  }
  const auto summary = vantrel::station::summarize(read.rows);
  if (summary.total.attempts != read.rows.size()) std::abort();
  if (summary.total.passed + summary.total.failed != summary.total.boards) std::abort();
  (void)vantrel::station::format_summary(summary);
  (void)vantrel::station::records_csv(read.rows);
  const auto exported = nlohmann::json::parse(vantrel::station::records_json(read.rows), nullptr, false);
  if (!exported.is_array() || exported.size() != read.rows.size()) std::abort();
  return 0;
}
