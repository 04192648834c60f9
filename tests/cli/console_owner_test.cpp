// The console's progress line on a terminal: what a person sees after the
// carriage returns and blanks have done their work, on Linux terminals and
// Windows consoles alike (no escape sequences), and the port's exit code as
// the owner records it.
#include "cli/console_owner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.h"

namespace vantrel::cli {
namespace {

// A loop that never runs: the tests call the owner directly.
class IdleLoop final : public ConsoleLoop {
 public:
  int add_timer(std::uint32_t, Task) override { return 0; }
  void start_timer(int) override {}
  void stop_timer(int) override {}
  void post(Task task) override { posted.push_back(std::move(task)); }
  void run(Task) override {}
  void quit() override {}
  std::vector<Task> posted;
};

// The screen a terminal shows for `output`: '\r' returns to the start of the
// line, '\n' starts a new one, other characters overwrite; trailing blanks
// are invisible and dropped.
std::vector<std::string> screen(const std::string& output) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (char c : output) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      std::string& line = lines.back();
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

TEST(ConsoleOnATerminal, OneLineRedrawnWithoutLeftoversOfLongerOnes) {
  IdleLoop loop;
  Console console(/*terminal=*/true, /*several=*/false);
  ConsoleOwner owner("COM5", console, loop);
  console.add(&owner);

  ::testing::internal::CaptureStdout();
  owner.set_status("Requesting Part Number...");
  owner.set_progress(0);
  owner.set_status("Starting upload...");  // shorter than the line before
  const std::string after_short = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(after_short.find('\033'), std::string::npos);
  EXPECT_EQ(screen(after_short), (std::vector<std::string>{"Starting upload... [------------------------------]   0%"}));

  ::testing::internal::CaptureStdout();
  owner.set_status("Uploading program to controller...");
  owner.set_progress(50);
  owner.show_message(MessageId::NoResponse);  // the bar stays, the message goes below it (to stderr)
  console.finish();
  const std::string after_message = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(screen(after_message),
            (std::vector<std::string>{"Uploading program to controller... [###############---------------]  50%"}));
  EXPECT_EQ(after_message.back(), '\n');
}

TEST(ConsoleOnATerminal, SeveralPortsShareOneLine) {
  IdleLoop loop;
  Console console(/*terminal=*/true, /*several=*/true);
  ConsoleOwner com5("COM5", console, loop);
  ConsoleOwner com10("COM10", console, loop);
  console.add(&com5);
  console.add(&com10);

  ::testing::internal::CaptureStdout();
  com5.set_progress(40);
  com10.set_progress(100);
  com5.set_status("Uploading program to controller...");
  console.finish();
  EXPECT_EQ(screen(::testing::internal::GetCapturedStdout()),
            (std::vector<std::string>{"COM5: Uploading program to controller...", "COM5  40%  COM10 100%"}));
}

TEST(ConsoleOwnerResult, ExitCodeOfTheWayTheRunEnded) {
  struct Case {
    const char* what;
    MessageId message;
    WindowResult result;
    int exit_code;
  };
  const Case cases[] = {
      {"uploaded", MessageId::UploadComplete, WindowResult::Ok, kExitOk},
      {"refused", MessageId::ControllerRefused, WindowResult::Cancel, kExitNak},
      {"no answer", MessageId::NoResponse, WindowResult::Cancel, kExitNoResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IdleLoop loop;
    Console console(/*terminal=*/false, /*several=*/false);
    ConsoleOwner owner("COM5", console, loop);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    owner.show_message(c.message);
    owner.end_window(c.result);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(owner.ended());
    EXPECT_EQ(owner.exit_code(), c.exit_code);
  }
}

}  // namespace
}  // namespace vantrel::cli
