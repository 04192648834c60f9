// The Linux port watch on the real system: links to real pseudo-terminals in
// a folder of the test's own, inotify, and the loop's call when its
// descriptor is readable made by the test (a busy loop that looks late).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/port_watch.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

using test::Pty;
using test::TempDir;

// A main loop whose one watched descriptor the test makes ready: a look
// happens exactly when the test says.
class LookWhenToldLoop final : public MainLoop {
 public:
  int add_timer(std::uint32_t, Task) override { return 0; }
  void start_timer(int) override {}
  void stop_timer(int) override {}
  void post(Task task) override { task(); }
  int watch_handle(Handle, Task on_ready) override {
    on_ready_ = std::move(on_ready);
    return 0;
  }
  void unwatch_handle(int) override { on_ready_ = nullptr; }
  void run(Task) override {}
  void quit() override {}

  void look() {
    ASSERT_TRUE(on_ready_);
    on_ready_();
  }

 private:
  Task on_ready_;
};

struct WatchCase {
  const char* name;
  // What happens in the folder between two looks; `slot` is the link that
  // was there, `pty` another pseudo-terminal.
  std::function<void(const std::string& folder, const std::string& slot, const std::string& pty)> change;
  std::vector<std::string> seen;  // the reports of the look after it
};

TEST(PortWatchLinux, OneLookReportsWhatWentAndCameEvenWhenANameCameBackBeforeIt) {
  namespace fs = std::filesystem;
  const WatchCase cases[] = {
      {"a board swapped: the link removed and made again before the look",
       [](const std::string&, const std::string& slot, const std::string& pty) {
         fs::remove(slot);
         fs::create_symlink(pty, slot);
       },
       {"went slot-1", "came slot-1"}},
      {"a board taken out",
       [](const std::string&, const std::string& slot, const std::string&) { fs::remove(slot); },
       {"went slot-1"}},
      {"a board put in beside it",
       [](const std::string& folder, const std::string&, const std::string& pty) {
         fs::create_symlink(pty, folder + "/slot-2");
       },
       {"came slot-2"}},
      {"taken out and swapped back and forth, then gone",
       [](const std::string&, const std::string& slot, const std::string& pty) {
         fs::remove(slot);
         fs::create_symlink(pty, slot);
         fs::remove(slot);
       },
       {"went slot-1"}},
      {"something that is no port, made and removed",
       [](const std::string& folder, const std::string&, const std::string&) {
         std::ofstream(folder + "/notes.txt") << "x";
         fs::remove(folder + "/notes.txt");
         fs::create_directory(folder + "/sub");
       },
       {}},
  };
  for (const WatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("vantrel-watch");
    Pty first, second;
    ASSERT_FALSE(first.path().empty());
    ASSERT_FALSE(second.path().empty());
    const std::string folder = dir.path().string();
    const std::string slot = dir / "slot-1";
    fs::create_symlink(first.path(), slot);

    LookWhenToldLoop loop;
    std::vector<std::string> seen;
    PortWatchHandler handler;
    handler.appeared = [&](const std::string& port) { seen.push_back("came " + fs::path(port).filename().string()); };
    handler.disappeared = [&](const std::string& port) { seen.push_back("went " + fs::path(port).filename().string()); };
    PortWatchSpec spec;
    spec.folder = folder;
    std::string error;
    const std::unique_ptr<PortWatch> watch = make_port_watch(loop, spec, handler, &error);
    ASSERT_TRUE(watch) << error;
    EXPECT_EQ(seen, std::vector<std::string>{"came slot-1"});

    seen.clear();
    c.change(folder, slot, second.path());
    loop.look();
    EXPECT_EQ(seen, c.seen);
    // The look after that, with nothing new, reports nothing.
    seen.clear();
    loop.look();
    EXPECT_EQ(seen, std::vector<std::string>{});
  }
}

// A fixed slot's port (a path, not a folder of links) swapped the same way.
TEST(PortWatchLinux, AFixedPortSwappedBeforeTheLookWentAndCame) {
  namespace fs = std::filesystem;
  TempDir dir("vantrel-watch");
  Pty first, second;
  const std::string port = dir / "ttyFixture0";
  fs::create_symlink(first.path(), port);
  LookWhenToldLoop loop;
  std::vector<std::string> seen;
  PortWatchHandler handler;
  handler.appeared = [&](const std::string& p) { seen.push_back("came " + p); };
  handler.disappeared = [&](const std::string& p) { seen.push_back("went " + p); };
  PortWatchSpec spec;
  spec.ports = {port, dir / "ttyFixture1"};
  std::string error;
  const std::unique_ptr<PortWatch> watch = make_port_watch(loop, spec, handler, &error);
  ASSERT_TRUE(watch) << error;
  ASSERT_EQ(seen, std::vector<std::string>{"came " + port});
  seen.clear();
  fs::remove(port);
  fs::create_symlink(second.path(), port);
  loop.look();
  EXPECT_EQ(seen, (std::vector<std::string>{"went " + port, "came " + port}));
}

}  // namespace
}  // namespace vantrel
