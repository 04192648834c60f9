#include "store/publisher.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/file_path.h"
#include "station/record_reader.h"
#include "store/attempt_store.h"
#include "store/odbc.h"
#include "store/record_push.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace vantrel::store {
namespace {

// The publisher gives way to the slots: its thread runs below the station's.
void lower_this_threads_priority() {
#ifdef _WIN32
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
  // On Linux a thread's nice value is its own (setpriority on its thread id).
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
#endif
}

}  // namespace

struct Publisher::Shared {
  explicit Shared(PublisherOptions o) : options(std::move(o)) {}

  const PublisherOptions options;
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  bool appended = false;
  bool flushing = false;          // a flush waits: no pause but for a retry
  std::uint64_t scanned_to = 0;   // under the mutex: how far the record has been looked through
  std::condition_variable progressed;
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
  // Attempts the store refused (set aside beside the record), and the words
  // of the last refusal: an alarm for as long as the station runs.
  std::uint64_t refused = 0;
  std::string refusal;

  bool go_on() {
    std::lock_guard lock(mutex);
    return !stopping;
  }

  // Sleeps `ms`, or less when a stop comes, or what `until` waits for: a
  // new line or a flush (Line), a flush alone (Flush), a new line alone
  // (the pause before a retry: LineOnly).
  enum class Until { Line, Flush, LineOnly };
  void pause(std::uint32_t ms, Until until) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      if (stopping) return true;
      switch (until) {
        case Until::Line:
          return appended || flushing;
        case Until::Flush:
          return flushing;
        case Until::LineOnly:
          return appended;
      }
      return false;
    });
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
    {
      std::lock_guard lock(mutex);
      status.unsent = waiting.size();
      status.oldest_ms = waiting.empty() ? std::nullopt : std::optional<std::int64_t>(waiting.front().time_ms);
      scanned_to = scanned.offset;
    }
    progressed.notify_all();
  }

  void set_problem(const StoreProblem* problem, bool connected) {
    std::unique_lock lock(mutex);
    status.connected = connected;
    if (problem) {
      status.cause = std::string(refusal_key(problem->refusal));
      status.problem = problem->text;
      status.needs_action = problem->refusal != Refusal::Unreachable && problem->refusal != Refusal::Other;
    } else if (refused > 0) {
      status.cause = "refused";
      status.problem = (refused == 1 ? std::string() : std::to_string(refused) + " attempts refused, the last: ") + refusal;
      status.needs_action = true;
    } else {
      status.cause.clear();
      status.problem.clear();
      status.needs_action = false;
    }
    lock.unlock();
    progressed.notify_all();
  }

  void run() {
    lower_this_threads_priority();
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
          // A refusal counts with its transaction's commit: a later one
          // that fails must not lose its alarm.
          push_record(
              *connection, options.record_path, position, position_file, options.batch, {},
              [this](const Position& p, const PushCount& part) {
                if (part.refused > 0) {
                  refused += part.refused;
                  refusal = part.refusal;
                }
                confirmed_up_to(p);
              },
              [this] { return go_on(); });
        }
        set_problem(nullptr, true);
        retry_ms = options.first_retry_ms;
        if (waiting.empty()) {
          pause(options.poll_ms, Until::Line);
          // Lines come in clusters (slots finish together): a moment more
          // gathers them into one transaction rather than one each.
          pause(options.gather_ms, Until::Flush);
        }
      } catch (const StoreError& e) {
        const StoreProblem problem = describe(e);
        connection.reset();
        set_problem(&problem, false);
        // The backlog still counts what the station records meanwhile.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(retry_ms);
        while (go_on() && std::chrono::steady_clock::now() < until) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
          pause(static_cast<std::uint32_t>(std::max<std::int64_t>(left.count(), 0)), Until::LineOnly);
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

bool Publisher::flush(std::uint32_t limit_ms) {
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(path_from_utf8(shared_->options.record_path), error);
  if (error) return false;
  std::unique_lock lock(shared_->mutex);
  shared_->flushing = true;
  shared_->wake.notify_all();
  const bool done = shared_->progressed.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] {
    return (shared_->scanned_to >= size && shared_->status.unsent == 0) || !shared_->status.cause.empty();
  });
  shared_->flushing = false;
  return done && shared_->status.cause.empty();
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
