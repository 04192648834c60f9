// Any record text: it reads without fault, either as rows (with warnings for
// cut lines) or as an error naming a line, and whatever reads can be
// summarised and exported; the JSON export reads back as that many records.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "station/record_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const vantrel::station::RecordRead read = vantrel::station::read_records(text, "f");
  if (!read.error.empty()) {
    if (read.error.rfind("f:", 0) != 0) std::abort();
    return 0;
  }
  std::size_t last_line = 0;
  for (const auto& row : read.rows) {
    if (row.line <= last_line || row.attempt == 0) std::abort();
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
