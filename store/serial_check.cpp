/*
 * Answers plant-wide serial checks on a background thread. ask queues a (ticket, serial) pair and
 * raises the unanswered count. The thread takes questions one at a time in arrival order, asks
 * earlier_pass over its own connection, opened only when needed, and appends the verdict under its
 * ticket. take_answers collects the verdicts, and pending stays true from ask until the answer has
 * been taken.
 */
#include "store/serial_check.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "store/attempt_store.h"
#include "store/odbc.h"

namespace vantrel::store {

struct SerialChecker::Shared {
  explicit Shared(StoreTarget t) : target(std::move(t)) {}
  const StoreTarget target;
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::deque<std::pair<std::uint64_t, std::string>> questions;
  std::vector<std::pair<std::uint64_t, station::PlantCheck>> answers;
  // Lowered only after the answer is stored, under the same lock, so pending never reads false in
  // between.
  std::size_t asked = 0;  // questions not yet answered
  std::thread thread;

  void run() {
    std::unique_ptr<Connection> connection;
    for (;;) {
      std::pair<std::uint64_t, std::string> question;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !questions.empty(); });
        // A stop ends the thread even with questions still queued; those get no answer.
        if (stopping) return;
        question = std::move(questions.front());
        questions.pop_front();
      }
      station::PlantCheck answer;
      try {
        if (!connection) {
          // Seconds are the driver's finest time-outs: the station stops listening after 1 s anyway.
          connection = std::make_unique<Connection>(target.odbc, 2);
          connection->set_query_timeout(2);
        }
        if (const auto pass = earlier_pass(*connection, question.second)) {
          answer.verdict = station::PlantCheck::Verdict::PassedElsewhere;
          answer.station = pass->station;
          answer.time = pass->time;
        } else {
          answer.verdict = station::PlantCheck::Verdict::NeverPassed;
        }
      } catch (const StoreError& e) {
        // The connection is dropped on any StoreError, so the next question opens a fresh one.
        connection.reset();
        answer.verdict = station::PlantCheck::Verdict::NoAnswer;
        answer.problem = describe(e).text;
      }
      std::lock_guard lock(mutex);
      answers.emplace_back(question.first, std::move(answer));
      --asked;
    }
  }
};

SerialChecker::SerialChecker(StoreTarget target) : shared_(std::make_shared<Shared>(std::move(target))) {
  // The thread's own copy of the shared_ptr keeps Shared alive for as long as run needs it.
  shared_->thread = std::thread([shared = shared_] { shared->run(); });
}

SerialChecker::~SerialChecker() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  shared_->thread.join();
}

void SerialChecker::ask(std::uint64_t ticket, const std::string& serial) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->questions.emplace_back(ticket, serial);
    ++shared_->asked;
  }
  shared_->wake.notify_all();
}

std::vector<std::pair<std::uint64_t, station::PlantCheck>> SerialChecker::take_answers() {
  std::lock_guard lock(shared_->mutex);
  // Hands over the collected answers and leaves the list empty in a single locked step.
  return std::exchange(shared_->answers, {});
}

bool SerialChecker::pending() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->asked > 0 || !shared_->answers.empty();
}

}  // namespace vantrel::store
