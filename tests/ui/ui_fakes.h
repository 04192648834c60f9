// Toolkit-free fakes for the tests of the installer window's behaviour and
// of each front end: the port list, the outside service, a record of what
// happened in which order, and a throw-away installation folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/hex_text.h"
#include "tests/support/sequence_fakes.h"
#include "ui/hsapi.h"

namespace vantrel::testing {

// A shared record of what happened, in order, across the fakes.
using EventLog = std::vector<std::string>;

// Ports by name: openable or not (with the system's reason).
class FakePortProvider final : public PortProvider {
 public:
  explicit FakePortProvider(EventLog* log = nullptr) : log_(log) {}

  struct Entry {
    std::string name;
    bool openable = true;
    std::string reason = "Permission denied";
  };
  // By port name: what the port diagnosis says when it opens or fails.
  std::map<std::string, std::vector<std::string>> diagnosis;
  std::vector<Entry> ports;
  std::shared_ptr<Wire> wire = std::make_shared<Wire>();  // behind every port opened
  std::vector<std::string> opened;                        // names given to open_port

  std::vector<std::string> list_serial_ports() override {
    note("list");
    std::vector<std::string> names;
    for (const Entry& e : ports) names.push_back(e.name);
    return names;
  }
  OpenResult open_port(const std::string& name) override {
    note("open " + name);
    opened.push_back(name);
    const Entry* e = find(name);
    if (e == nullptr) return {nullptr, "No such file or directory"};
    OpenResult result{nullptr, e->reason};
    if (const auto d = diagnosis.find(name); d != diagnosis.end()) result.diagnosis = d->second;
    if (!e->openable) return result;
    wire->closed = false;
    result.port = std::make_unique<FakePort>(wire);
    result.reason.clear();
    return result;
  }
  std::vector<std::string> explain(const std::string& name, PortTrouble trouble, const std::string& reason) override {
    explained.push_back(name + (trouble == PortTrouble::Vanished     ? " vanished: "
                                : trouble == PortTrouble::NoResponse ? " no response: "
                                : trouble == PortTrouble::Refused    ? " refused: "
                                                                     : " open failed: ") +
                        reason);
    return explanation;
  }
  std::vector<std::string> explanation;  // what explain() answers
  std::vector<std::string> explained;    // "<name> <trouble>: <reason>" of each explain() call
  bool probe_port(const std::string& name) override {
    note("probe " + name);
    const Entry* e = find(name);
    return e != nullptr && e->openable;
  }

 private:
  const Entry* find(const std::string& name) const {
    for (const Entry& e : ports) {
      if (e.name == name) return &e;
    }
    return nullptr;
  }
  void note(const std::string& what) {
    if (log_) log_->push_back(what);
  }
  EventLog* log_;
};

// The outside service, with a result per call.
class FakeService final : public ui::ServiceControl {
 public:
  explicit FakeService(EventLog* log = nullptr) : log_(log) {}

  std::int32_t result101 = ui::kServiceOk;
  std::int32_t result107 = ui::kServiceOk;
  std::uint32_t status107 = ui::kServiceRunning;
  std::int32_t result109 = ui::kServiceOk;
  std::vector<std::string> calls;

  std::int32_t call101() override {
    note("101");
    return result101;
  }
  std::int32_t call107(std::int32_t which, std::uint32_t* status) override {
    note("107(" + std::to_string(which) + ")");
    *status = status107;
    return result107;
  }
  std::int32_t call109(std::int32_t resume, std::int32_t reserved) override {
    note("109(" + std::to_string(resume) + "," + std::to_string(reserved) + ")");
    return result109;
  }

 private:
  void note(const std::string& what) {
    calls.push_back(what);
    if (log_) log_->push_back(what);
  }
  EventLog* log_;
};

// An installation folder: program_dir/Data/Vantrel.ini and a HEX file, in
// a fresh temporary folder removed with the object.
class InstallFolder {
 public:
  InstallFolder() {
    static int serial = 0;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = std::filesystem::temp_directory_path() /
           ("vantrel-ui-test-" + std::to_string(stamp) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(dir_);
  }
  ~InstallFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  InstallFolder(const InstallFolder&) = delete;
  InstallFolder& operator=(const InstallFolder&) = delete;

  std::string path() const { return dir_.string(); }

  void write(const std::string& relative, const std::string& text) const {
    const std::filesystem::path file = dir_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  void settings(const std::string& hex_name, const std::string& extra = {}) const {
    write("Data/Vantrel.ini", "[Vantrel]\nHEXFileName=" + hex_name +
                                  "\nHexFileVersion=4.10\nHexFileDate=2026-12-01\n"
                                  "InstallButtonDescriptionLine1=Uploads controller program 4.10\n"
                                  "InstallButtonDescriptionLine2=for Kessmark K2000 micro controllers.\n" +
                                  extra);
  }

 private:
  std::filesystem::path dir_;
};

// Intel HEX text: `blocks` 256-byte blocks of data from address 0 (16 bytes a
// record), with the part-number record first when `part_number` is not 0.
inline std::string hex_text(int blocks, std::uint32_t part_number = 0) {
  std::string text;
  int start = 0;
  if (part_number != 0) {
    text += testing::part_number_record(part_number) + "\r\n";
    start = 16;
  }
  for (int address = start; address < blocks * 256; address += 16) {
    std::vector<std::uint8_t> data(16);
    for (int i = 0; i < 16; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((address + i) * 7 % 251);
    text += testing::hex_record(0, static_cast<std::uint16_t>(address), data) + "\r\n";
  }
  text += ":00000001FF\r\n";
  return text;
}

}  // namespace vantrel::testing
