#include "platform/win32/win32_loop_inbox.h"

#include <utility>

namespace vantrel {
namespace {

// A plain pointer, so that nothing has to run when a thread ends: the loop
// that names its inbox takes it back before it goes.
thread_local LoopInbox* t_inbox = nullptr;

}  // namespace

LoopInbox::LoopInbox() : event_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

LoopInbox::~LoopInbox() {
  if (event_ != nullptr) CloseHandle(event_);
}

void LoopInbox::post(Call call) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    pending_.store(true, std::memory_order_release);
  }
  SetEvent(event_);
}

std::deque<LoopInbox::Call> LoopInbox::take() {
  std::deque<Call> taken;
  const std::lock_guard<std::mutex> lock(mutex_);
  taken.swap(calls_);
  pending_.store(false, std::memory_order_release);
  return taken;
}

std::shared_ptr<LoopInbox> this_thread_inbox() {
  return t_inbox != nullptr ? t_inbox->shared_from_this() : nullptr;
}

void set_this_thread_inbox(LoopInbox* inbox) { t_inbox = inbox; }

}  // namespace vantrel
