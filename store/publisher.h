// A station's publishing: the records its file gains go to the plant's
// store in the background, on a thread of their own with one connection,
// so that no slot, console or window ever waits on the server.
//
// The record file stays the source of truth and the queue: the publisher
// sends what lies beyond the position file (store/record_push.h), moves the
// position on after each commit, and at its start sends whatever an earlier
// run left. When the server is away, or refuses, it tries again after a
// pause that grows from 1 s to 60 s, needing no one; the station records
// on. Its state (station/publish_status.h) is read by the station's loop.
//
// Ownership: the publisher owns its thread and connection; its destructor
// stops the thread (after the statement in progress, which the driver ends
// within its query time-out).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "station/publish_status.h"
#include "store/store_target.h"

namespace vantrel::store {

struct PublisherOptions {
  StoreTarget target;
  std::string record_path;
  std::uint32_t first_retry_ms = 1000;
  std::uint32_t max_retry_ms = 60000;
  std::uint32_t poll_ms = 1000;  // the record is looked at this often besides when told it grew
  std::uint32_t gather_ms = 250;  // after a new line, how long more lines are waited for before sending
  std::size_t batch = 1000;      // lines per transaction
  unsigned login_timeout_s = 5;
  unsigned query_timeout_s = 30;
};

class Publisher {
 public:
  // Starts the thread at once.
  explicit Publisher(PublisherOptions options);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // The record has a new line: send it now rather than at the next look.
  void record_appended();
  // The state now (any thread); `alarm` is left for the reader to set.
  station::PublishStatus status() const;
  // Sends what the record holds now at once, and waits up to `limit_ms`
  // for the store to confirm it; false when it did not (the store is away,
  // or time ran out). A station's clean stop calls it.
  bool flush(std::uint32_t limit_ms);
  // Stops the thread; returns once it has ended.
  void stop();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantrel::store
