// Calls handed to a thread's event loop from other threads: how work done
// off the loop (a port closing in the background) reports back to it.
//
// The loop that runs on a thread makes one inbox (std::make_shared), names it as its thread's
// (set_this_thread_inbox), keeps event() among the handles it waits on and,
// each time round, runs what take() returns, oldest first, as if the loop had
// posted those calls itself. Code below the loop that must report back later
// takes this_thread_inbox() while it is on the loop's thread and posts to it
// from wherever it is; without an inbox on that thread there is no loop to
// report to, and such code does its work where it is instead.
//
// Ownership: shared. A poster keeps the inbox alive until it has posted; calls
// posted to an inbox whose loop has gone are dropped, unrun, with it.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vantrel {

class LoopInbox : public std::enable_shared_from_this<LoopInbox> {
 public:
  using Call = std::function<void()>;

  LoopInbox();
  ~LoopInbox();
  LoopInbox(const LoopInbox&) = delete;
  LoopInbox& operator=(const LoopInbox&) = delete;

  // Any thread; never runs `call` itself. Signals event().
  void post(Call call);
  // An auto-reset event, signalled by each post.
  HANDLE event() const { return event_; }
  // Whether take() would return anything; cheap enough for every pass of a
  // busy loop, which may not come to its wait for a while.
  bool pending() const { return pending_.load(std::memory_order_acquire); }
  // The loop's thread: every call posted so far, oldest first.
  std::deque<Call> take();

 private:
  HANDLE event_;
  std::mutex mutex_;
  std::deque<Call> calls_;
  std::atomic<bool> pending_{false};
};

// The inbox the calling thread's loop named; null when it has none.
std::shared_ptr<LoopInbox> this_thread_inbox();

// Names `inbox` as the calling thread's (null: none). A loop names its own
// when it is made and takes it back when it goes.
void set_this_thread_inbox(LoopInbox* inbox);

}  // namespace vantrel
