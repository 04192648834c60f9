#include "store/publisher.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "station/record_reader.h"
#include "store/attempt_store.h"
#include "store/odbc.h"
#include "store/record_push.h"

namespace vantrel::store {

struct Publisher::Shared {
  explicit Shared(PublisherOptions o) : options(std::move(o)) {}

  const PublisherOptions options;
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  bool appended = false;
  station::PublishStatus status;
  std::thread thread;

  // The thread's own: what lies beyond the confirmed position, oldest first.
  struct Waiting {
    std::uint64_t end;  // the offset after its line
    std::int64_t time_ms;
  };
  std::deque<Waiting> waiting;
  Position scanned;    // how far the record has been looked through
  Position confirmed;  // the store has everything up to here

  bool go_on() {
    std::lock_guard lock(mutex);
    return !stopping;
  }

  // Sleeps `ms`, or less when woken by a new record (`for_record`) or a stop.
  void pause(std::uint32_t ms, bool for_record) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping || (for_record && appended); });
    appended = false;
  }

  // Looks through the record's new lines for the backlog's count and age.
  void scan() {
    for (;;) {
      const std::vector<RecordLine> lines = read_lines(options.record_path, scanned, 4096, nullptr);
      if (lines.empty()) break;
      for (const RecordLine& line : lines) {
        const station::RecordRead read = station::read_records(line.text + "\n", options.record_path);
        if (!read.rows.empty()) waiting.push_back({line.end, read.rows.front().time_ms});
      }
      scanned.offset = lines.back().end;
      scanned.line = lines.back().number;
      if (!go_on()) break;
    }
    publish_counts();
  }

  void confirmed_up_to(const Position& position) {
    confirmed = position;
    while (!waiting.empty() && waiting.front().end <= position.offset) waiting.pop_front();
    if (scanned.offset < position.offset) scanned = position;
    publish_counts();
  }

  void publish_counts() {
    std::lock_guard lock(mutex);
    status.unsent = waiting.size();
    status.oldest_ms = waiting.empty() ? std::nullopt : std::optional<std::int64_t>(waiting.front().time_ms);
  }

  void set_problem(const StoreProblem* problem, bool connected) {
    std::lock_guard lock(mutex);
    status.connected = connected;
    if (problem) {
      status.cause = std::string(refusal_key(problem->refusal));
      status.problem = problem->text;
      status.needs_action = problem->refusal != Refusal::Unreachable && problem->refusal != Refusal::Other;
    } else {
      status.cause.clear();
      status.problem.clear();
      status.needs_action = false;
    }
  }

  void run() {
    confirmed = starting_position(options.record_path, options.target.shown);
    scanned = confirmed;
    const std::string position_file = position_path(options.record_path);
    std::unique_ptr<Connection> connection;
    std::uint32_t retry_ms = options.first_retry_ms;
    while (go_on()) {
      scan();
      try {
        if (!connection) {
          connection = std::make_unique<Connection>(options.target.odbc, options.login_timeout_s);
          connection->set_query_timeout(options.query_timeout_s);
          check_schema(*connection);
        }
        if (!waiting.empty()) {
          Position position = confirmed;
          push_record(*connection, options.record_path, position, position_file, options.batch, {},
                      [this](const Position& p) { confirmed_up_to(p); }, [this] { return go_on(); });
        }
        set_problem(nullptr, true);
        retry_ms = options.first_retry_ms;
        if (waiting.empty()) pause(options.poll_ms, true);
      } catch (const StoreError& e) {
        const StoreProblem problem = describe(e);
        connection.reset();
        set_problem(&problem, false);
        // The backlog still counts what the station records meanwhile.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(retry_ms);
        while (go_on() && std::chrono::steady_clock::now() < until) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
          pause(static_cast<std::uint32_t>(std::max<std::int64_t>(left.count(), 0)), true);
          scan();
        }
        retry_ms = std::min(retry_ms * 2, options.max_retry_ms);
      }
    }
  }
};

Publisher::Publisher(PublisherOptions options) : shared_(std::make_shared<Shared>(std::move(options))) {
  shared_->status.store = shared_->options.target.shown;
  shared_->thread = std::thread([shared = shared_] { shared->run(); });
}

Publisher::~Publisher() { stop(); }

void Publisher::record_appended() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->appended = true;
  }
  shared_->wake.notify_all();
}

station::PublishStatus Publisher::status() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->status;
}

void Publisher::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  if (shared_->thread.joinable()) shared_->thread.join();
}

}  // namespace vantrel::store
