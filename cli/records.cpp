// vantrel-cli records: reads a station's record back, as a summary per slot
// and in total, or exported as CSV or JSON for a spreadsheet or a plant
// system. The reading itself is station/record_reader.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/records_store.h"
#include "station/record_reader.h"

namespace vantrel::cli {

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

  // The file is read as it goes, a block at a time, never whole: a
  // summary keeps a few bytes a board, an export writes each line as it is
  // read, after a first reading has found the whole file good (nothing is
  // written for a record that does not read).
  const std::string& path = files.front();
  const auto report = [](const station::RecordRead& read) {
    for (const std::string& warning : read.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
    if (read.error.empty()) return true;
    std::fprintf(stderr, "error: %s\n", read.error.c_str());
    return false;
  };
  const auto put = [](const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); };
  if (format == "summary") {
    station::Summarizer summarizer(by == "shift");
    const station::RecordRead read =
        station::read_record_file(path, [&](station::RecordRow&& row) { summarizer.add(row); });
    if (!report(read)) return kExitLoadFailed;
    put("record: " + path + "\n" + station::format_summary(summarizer.summary(read.shifts)));
  } else {
    if (!report(station::read_record_file(path, [](station::RecordRow&&) {}))) return kExitLoadFailed;
    station::RecordExport writer(format == "csv" ? station::RecordExport::Format::Csv
                                                 : station::RecordExport::Format::Json, put);
    const station::RecordRead again =
        station::read_record_file(path, [&writer](station::RecordRow&& row) { writer.add(row); });
    if (!again.error.empty()) {
      // The file changed between the two readings.
      std::fprintf(stderr, "error: %s\n", again.error.c_str());
      return kExitLoadFailed;
    }
    writer.finish();
  }
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace vantrel::cli
