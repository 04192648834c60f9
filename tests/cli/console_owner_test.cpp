// The console's progress line on a terminal: what a person sees after the
// carriage returns and blanks have done their work, on Linux terminals and
// Windows consoles alike (no escape sequences), and the port's result as the
// owner takes it from the sequence.
#include "cli/console_owner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "tests/support/sequence_fakes.h"

namespace vantrel::cli {
namespace {

// A loop that never runs: the tests call the owner directly.
class IdleLoop final : public EventLoop {
 public:
  int add_timer(std::uint32_t, Task) override { return 0; }
  void start_timer(int) override {}
  void stop_timer(int) override {}
  void post(Task task) override { posted.push_back(std::move(task)); }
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

// The owner's result is the sequence's outcome with the diagnosis it asked
// for: a refusal and a time-out end the run at once (posted, without the
// cancel question), and the exit code follows the kind.
TEST(ConsoleOwnerResult, TheSequencesOutcomeWithTheDiagnosis) {
  class Explainer final : public PortProvider {
   public:
    std::vector<std::string> list_serial_ports() override { return {}; }
    OpenResult open_port(const std::string&) override { return {}; }
    bool probe_port(const std::string&) override { return false; }
    std::vector<std::string> explain(const std::string& name, PortTrouble trouble, const std::string&) override {
      asked.push_back(trouble);
      return {name + " is held by minicom (pid 4242)"};
    }
    std::vector<PortTrouble> asked;
  };
  struct Case {
    const char* what;
    bool refuse;  // NAK for the upload request; otherwise no answer at all
    PortTrouble trouble;
    int exit_code;
  };
  const Case cases[] = {
      {"refused", true, PortTrouble::Refused, kExitNak},
      {"no answer", false, PortTrouble::NoResponse, kExitNoResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IdleLoop loop;
    Console console(/*terminal=*/false, /*several=*/false);
    ConsoleOwner owner("COM5", console, loop);
    Explainer explainer;
    owner.explain_with(explainer);
    testing::FakeClock clock;
    auto wire = std::make_shared<testing::Wire>();
    wire->clock = &clock;
    wire->on_frame = [&](const std::vector<std::uint8_t>& f) {
      if (f.size() == PartNumberRequest.size()) return false;  // the reply comes
      if (c.refuse) wire->queue({NAK});
      return true;
    };
    auto image = std::make_unique<FirmwareImage>();
    find_upload_extent(*image);
    UploadSequence sequence(owner, clock);
    owner.run(sequence);
    sequence.attach(std::make_unique<testing::FakePort>(wire), *image, wire->part_number);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    sequence.start();
    for (int tick = 0; tick < 200 && loop.posted.empty(); ++tick) {
      clock.now += kTickPeriodMs;
      sequence.tick();
    }
    ASSERT_EQ(loop.posted.size(), 1u) << "the end of the run is posted";
    EXPECT_FALSE(owner.ended()) << "not from inside the tick";
    loop.posted.front()();
    ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(owner.ended());
    EXPECT_EQ(explainer.asked, std::vector<PortTrouble>{c.trouble});
    EXPECT_NE(err.find("COM5: COM5 is held by minicom (pid 4242)"), std::string::npos) << err;
    EXPECT_EQ(owner.outcome().diagnosis, std::vector<std::string>{"COM5 is held by minicom (pid 4242)"});
    EXPECT_EQ(owner.outcome().kind, sequence.outcome().kind);
    EXPECT_EQ(owner.exit_code(), c.exit_code);
  }
}

}  // namespace
}  // namespace vantrel::cli
