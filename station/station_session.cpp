#include "station/station_session.h"

// Before the platform's headers: Qt's keyword macros would take its "slots".
#include "station/record_reader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <iterator>

#include "core/sha256.h"
#include "platform/port_details.h"
#include "platform/port_support.h"
#include "platform/port_watch.h"
#include "platform/system_ports.h"
#include "station/record.h"
#include "store/publisher.h"
#include "store/serial_check.h"

namespace vantrel::station {
namespace {

std::string host_name() {
#ifdef _WIN32
  wchar_t name[256];
  DWORD size = 256;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return "";
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) ::WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), text.data(), bytes, nullptr, nullptr);
  return text;
#else
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
#endif
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The record, and word to the publisher of each line it gains.
class PublishedRecord final : public RecordSink {
 public:
  PublishedRecord(std::unique_ptr<AppendFile> file, RecordContext context) : record_(std::move(file), std::move(context)) {}
  void publish_to(store::Publisher* publisher) { publisher_ = publisher; }
  std::string append(const Attempt& attempt) override { return told(record_.append(attempt)); }
  std::string append_event(const std::string& event, const std::string& slot, const std::string& by) override {
    return told(record_.append_event(event, slot, by));
  }

 private:
  std::string told(std::string error) {
    if (error.empty() && publisher_) publisher_->record_appended();
    return error;
  }
  JsonLinesRecord record_;
  store::Publisher* publisher_ = nullptr;
};

constexpr std::uint32_t kPublishLookMs = 500;  // how often the publisher's state is looked at
constexpr std::uint32_t kLastLinesMs = 3000;  // how long a clean stop waits for the store to confirm the last lines
constexpr std::uint32_t kCheckLookMs = 20;     // how often answers about serials are looked for, while any is awaited

}  // namespace

// In the order they are made and the reverse of their going: the watch and
// the station use the ports, the record and the clock.
struct StationSession::Parts {
  Parts(std::unique_ptr<AppendFile> file, RecordContext context)
      : record(std::move(file), std::move(context)), support(PortClosing::Background) {}

  std::string record_path;
  PublishedRecord record;
  SystemClock clock;
  // As upload opens them: the live-lock check, ModemManager's stand-down
  // around each open port, and the diagnosis in a FAIL's reason. A port
  // closes in the background: while one slot's last block leaves the wire,
  // the other slots go on.
  PortSupport support;
  std::unique_ptr<store::Publisher> publisher;
  std::optional<PublishStatus> publish_status;  // as last told
  std::string publish_text;
  EventLoop* loop = nullptr;
  int publish_timer = -1;
  // The plant-wide check of scanned serials: the questions asked, by ticket.
  std::unique_ptr<store::SerialChecker> checker;
  std::map<std::uint64_t, PlantCheckAnswer> questions;
  std::uint64_t tickets = 0;
  int check_timer = -1;
  std::unique_ptr<Station> station;
  std::unique_ptr<PortWatch> watch;
};

std::unique_ptr<StationSession> StationSession::start(const StationSetup& setup, const Installation& installation,
                                                      MainLoop& loop, StationObserver& observer,
                                                      SetupProblem* problem) {
  const FirmwareImage& image = *installation.image;
  StationConfig config = setup.config;
  config.part_number = setup.part.value_or(installation.expected_part_number);
  config.pace = setup.pace.value_or(installation.config.upload_pace);

  // No board without its record: a record that cannot be appended to stops
  // the station before it starts.
  std::string error;
  std::unique_ptr<AppendFile> file = open_append_file(setup.record_path, &error);
  if (!file) {
    if (problem) *problem = {"error: the record cannot be opened for appending: " + error, kExitLoadFailed};
    return nullptr;
  }
  RecordContext context;
  context.station = host_name();
  context.image_path = installation.hex_path;
  context.image_sha256 = sha256_hex(image.bytes.data(), image.extent);
  context.image_extent = image.extent;
  context.usb = [](const std::string& port) { return system_port_details(port).usb; };
  context.now_ms = wall_clock_ms;
  auto parts = std::make_unique<Parts>(std::move(file), std::move(context));
  parts->record_path = setup.record_path;
  Parts& p = *parts;
  // Ports that open together are looked at together for other programs that
  // have them open too.
  p.support.leave_sharers_to_caller();
  config.port_sharers = [&support = p.support](const std::vector<std::string>& ports) {
    return support.diagnosis().sharers_of(ports);
  };
  p.loop = &loop;
  if (setup.publish && config.scan_serial && !config.allow_repeat) {
    // A serial that passed anywhere in the plant is not programmed again.
    p.checker = std::make_unique<store::SerialChecker>(*setup.publish);
    p.check_timer = loop.add_timer(kCheckLookMs, [&p] {
      for (auto& [ticket, answer] : p.checker->take_answers()) {
        const auto it = p.questions.find(ticket);
        if (it == p.questions.end()) continue;
        const PlantCheckAnswer tell = std::move(it->second);
        p.questions.erase(it);
        tell(answer);
      }
      if (!p.checker->pending()) p.loop->stop_timer(p.check_timer);
    });
    config.plant_check = [&p](const std::string& serial, PlantCheckAnswer answer) {
      const std::uint64_t ticket = ++p.tickets;
      p.questions.emplace(ticket, std::move(answer));
      p.checker->ask(ticket, serial);
      p.loop->start_timer(p.check_timer);
    };
    config.refuse_unchecked = setup.refuse_when_store_away;
  }
  p.station = std::make_unique<Station>(config, image, loop, p.clock, p.support.ports(), p.record, observer);
  Station& station = *p.station;
  if (config.scan_serial && !config.allow_repeat) {
    // A serial that passed in this record before is not programmed again.
    std::ifstream earlier(setup.record_path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(earlier)), std::istreambuf_iterator<char>());
    for (const RecordRow& row : read_records(text, setup.record_path).rows) {
      if (row.pass && !row.board_serial.empty()) station.add_passed_serial(row.board_serial);
    }
  }

  observer.notice("record: " + setup.record_path);
  if (setup.publish) {
    store::PublisherOptions options;
    options.target = *setup.publish;
    options.record_path = setup.record_path;
    p.publisher = std::make_unique<store::Publisher>(options);
    p.record.publish_to(p.publisher.get());
    observer.notice("publishing to " + setup.publish->shown);
    const std::uint32_t alarm_minutes = setup.publish_alarm_minutes;
    p.publish_timer = loop.add_timer(kPublishLookMs, [&p, &observer, alarm_minutes] {
      PublishStatus status = p.publisher->status();
      const std::int64_t now = wall_clock_ms();
      status.alarm = publish_alarm(status, now, alarm_minutes);
      std::string text = publish_text(status, now);
      if (p.publish_status == status && text == p.publish_text) return;
      p.publish_status = status;
      p.publish_text = std::move(text);
      observer.publishing(status);
    });
    loop.start_timer(p.publish_timer);
  }
  PortWatchSpec spec;
  for (const SlotSetup& slot : setup.fixed_slots) {
    // Checked by the set-up already, by the same rule.
    station.add_slot(slot.name, slot.port);
    spec.ports.push_back(slot.port);
  }
  spec.folder = setup.watch_folder;
  spec.every_com_port = setup.watch_every_com_port;
  if (setup.watch_folder && setup.watch_folder_missing) observer.notice("waiting for " + *setup.watch_folder + " to appear");

  PortWatchHandler handler;
  handler.appeared = [&station, &observer](const std::string& port) {
    if (!station.has_port(port)) {
      // A new link in the watched folder is a new slot, named after it.
      std::string why;
      if (!station.add_slot(base_name(port), port, &why)) {
        observer.notice("warning: " + port + " is not watched: " + why);
        return;
      }
    }
    station.port_appeared(port);
  };
  handler.disappeared = [&station](const std::string& port) { station.port_disappeared(port); };
  p.watch = make_port_watch(loop, spec, handler, &error);
  if (!p.watch) {
    if (problem) *problem = {"error: " + error, kExitUnexpected};
    return nullptr;
  }
  return std::unique_ptr<StationSession>(new StationSession(std::move(parts)));
}

StationSession::StationSession(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

StationSession::~StationSession() {
  if (!parts_) return;
  // The watch reports to the station: it goes first.
  parts_->watch.reset();
  parts_->station.reset();
  if (parts_->publish_timer >= 0) parts_->loop->stop_timer(parts_->publish_timer);
  if (parts_->check_timer >= 0) parts_->loop->stop_timer(parts_->check_timer);
  parts_->checker.reset();
  parts_->record.publish_to(nullptr);
  // What is on screen is in the store too when the station stops while the
  // store is there: a moment for the last lines; the next start sends
  // whatever is left.
  if (parts_->publisher) parts_->publisher->flush(kLastLinesMs);
  parts_->publisher.reset();
}

Station& StationSession::station() { return *parts_->station; }

const std::string& StationSession::record_path() const { return parts_->record_path; }

std::optional<PublishStatus> StationSession::publish_status() const { return parts_->publish_status; }

}  // namespace vantrel::station
