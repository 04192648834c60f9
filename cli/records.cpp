// vantrel-cli records: reads a station's record back, as a summary per slot
// and in total, or exported as CSV or JSON for a spreadsheet or a plant
// system. The reading itself is station/record_reader.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/records_store.h"
#include "core/file_path.h"
#include "station/record_reader.h"

namespace vantrel::cli {
namespace {

// The whole file, or nothing with the system's reason in `error`.
bool read_whole_file(const std::string& path, std::string& text, std::string& error) {
  std::FILE* in = open_file_utf8(path, "rb");
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) error = path + ": cannot be read (a folder, or a read error)";
  return !failed;
}

}  // namespace

int records(const std::vector<std::string>& args) {
  // The plant's store: cli/records_store.cpp.
  if (!args.empty() && args.front() == "init-db") return records_init_db({args.begin() + 1, args.end()});
  if (!args.empty() && args.front() == "push") return records_push({args.begin() + 1, args.end()});
  for (const std::string& arg : args) {
    if (arg == "--from" || arg.rfind("--from=", 0) == 0) return records_from(args);
  }
  CommandLine command_line;
  std::vector<std::string> files;
  std::string format = "summary";
  std::string by = "slot";
  command_line.app().add_option("FILE", files);
  command_line.app().add_option("--format", format)->check(accepted(
      [](const std::string& name) { return name == "summary" || name == "csv" || name == "json"; },
      "'summary', 'csv' or 'json'"));
  command_line.app().add_option("--by", by)->check(accepted(
      [](const std::string& name) { return name == "slot" || name == "shift"; }, "'slot' or 'shift'"));
  if (const auto end = command_line.parse(args)) return *end;
  if (files.size() != 1) return bad_arguments("records needs one record FILE");

  const std::string& path = files.front();
  std::string text;
  std::string error;
  if (!read_whole_file(path, text, error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return kExitLoadFailed;
  }
  const station::RecordRead read = station::read_records(text, path);
  for (const std::string& warning : read.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
  if (!read.error.empty()) {
    std::fprintf(stderr, "error: %s\n", read.error.c_str());
    return kExitLoadFailed;
  }
  std::string out;
  if (format == "csv") {
    out = station::records_csv(read.rows);
  } else if (format == "json") {
    out = station::records_json(read.rows);
  } else {
    const station::RecordSummary summary =
        by == "shift" ? station::summarize_by_shift(read.rows, read.shifts) : station::summarize(read.rows);
    out = "record: " + path + "\n" + station::format_summary(summary);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace vantrel::cli
