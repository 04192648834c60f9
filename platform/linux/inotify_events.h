// Reading an inotify descriptor (Linux): every event that is waiting, in
// order. The descriptor is non-blocking (IN_NONBLOCK), so that this returns
// once nothing is left.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

namespace vantrel {

template <typename Handler>  // void(const inotify_event&)
void read_inotify_events(int fd, Handler&& each) {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      each(*event);
    }
  }
}

}  // namespace vantrel
