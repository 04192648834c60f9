// The port watch on Linux: inotify on the folders that hold the watched
// ports and links, read when the main loop finds its descriptor readable.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "platform/linux/inotify_events.h"
#include "platform/port_watch.h"

namespace vantrel {
namespace {

constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A serial port: a character device, reached through any links.
bool is_port(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

class InotifyPortWatch final : public PortWatch {
 public:
  InotifyPortWatch(MainLoop& loop, int fd, PortWatchSpec spec, PortWatchHandler handler)
      : loop_(loop), fd_(fd), spec_(std::move(spec)), handler_(std::move(handler)) {
    watch_ = loop_.watch_handle(fd_, [this] { readable(); });
    rewatch();
    rescan();
  }
  ~InotifyPortWatch() override {
    loop_.unwatch_handle(watch_);
    ::close(fd_);
  }
  InotifyPortWatch(const InotifyPortWatch&) = delete;
  InotifyPortWatch& operator=(const InotifyPortWatch&) = delete;

 private:
  void readable() {
    // The entries that went: a board taken out and another put in before
    // this look leaves the same name in the folder, and is a new board all
    // the same.
    std::set<std::string> went;
    read_inotify_events(fd_, [&](const inotify_event& event) {
      if (event.mask & IN_IGNORED) forget(event.wd);  // its folder went away
      if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) && event.len > 0) {
        if (const std::string* folder = folder_of(event.wd)) went.insert(*folder + "/" + event.name);
      }
    });
    rewatch();
    rescan(went);
  }

  const std::string* folder_of(int wd) const {
    for (const auto& [folder, watch] : watched_) {
      if (watch == wd) return &folder;
    }
    return nullptr;
  }

  void forget(int wd) {
    for (auto it = watched_.begin(); it != watched_.end();) {
      it = it->second == wd ? watched_.erase(it) : std::next(it);
    }
  }

  // Watches each folder that holds a port, or, while it does not exist, the
  // nearest one above it that does.
  void rewatch() {
    std::set<std::string> folders;
    for (const std::string& port : spec_.ports) folders.insert(parent_of(port));
    if (spec_.folder) folders.insert(*spec_.folder);
    for (std::string folder : folders) {
      while (!is_folder(folder) && folder != "/" && folder != ".") folder = parent_of(folder);
      if (watched_.count(folder)) continue;
      const int wd = ::inotify_add_watch(fd_, folder.c_str(), kFolderEvents);
      if (wd >= 0) watched_[folder] = wd;
    }
  }

  void rescan(const std::set<std::string>& went = {}) {
    std::set<std::string> now;
    for (const std::string& port : spec_.ports) {
      if (is_port(port)) now.insert(port);
    }
    if (spec_.folder) {
      if (DIR* dir = ::opendir(spec_.folder->c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
          const std::string name = entry->d_name;
          if (name == "." || name == "..") continue;
          const std::string path = *spec_.folder + "/" + name;
          if (is_port(path)) now.insert(path);
        }
        ::closedir(dir);
      }
    }
    handler_.report(present_, std::move(now), went);
  }

  MainLoop& loop_;
  int fd_;
  int watch_ = -1;
  PortWatchSpec spec_;
  PortWatchHandler handler_;
  std::map<std::string, int> watched_;  // folder -> watch descriptor
  std::set<std::string> present_;
};

}  // namespace

std::unique_ptr<PortWatch> make_port_watch(MainLoop& loop, PortWatchSpec spec, PortWatchHandler handler,
                                           std::string* error) {
  // The notifier runs on Qt's event loop, which the console loop is.
  if (spec.folder) {
    while (spec.folder->size() > 1 && spec.folder->back() == '/') spec.folder->pop_back();
  }
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::string("cannot watch the ports: ") + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<InotifyPortWatch>(loop, fd, std::move(spec), std::move(handler));
}

}  // namespace vantrel
