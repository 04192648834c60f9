// Opt-in checks against a real controller: skipped unless VANTREL_TEST_PORT
// names the port it is connected to (e.g. ttyUSB0). Only the part number is
// asked for; nothing is written to the controller's memory.
//
//   VANTREL_TEST_PORT=ttyUSB0 [VANTREL_TEST_PART=11535383] ctest -L hardware
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>

#include "core/controller_frames.h"
#include "core/upload_sequence.h"
#include "platform/qt/qt_serial_port.h"

namespace vantrel {
namespace {

TEST(RealController, AnswersThePartNumberRequest) {
  const char* name = std::getenv("VANTREL_TEST_PORT");
  if (name == nullptr || *name == '\0') GTEST_SKIP() << "set VANTREL_TEST_PORT to test against a real controller";

  QtPortProvider ports;
  OpenResult opened = ports.open_port(name);
  ASSERT_NE(opened.port, nullptr) << name << ": " << opened.reason;
  SerialPort& port = *opened.port;
  port.set_line(kRequestBaud);
  const IoResult written = port.write_bytes(PartNumberRequest.data(), PartNumberRequest.size());
  ASSERT_EQ(written.count, PartNumberRequest.size());

  std::array<std::uint8_t, kPartNumberReplySize> reply{};
  std::size_t fill = 0;
  QElapsedTimer waited;
  waited.start();
  while (fill < reply.size() && waited.elapsed() < kAnswerTimeoutMs) {
    if (port.bytes_waiting() > 0) {
      const IoResult r = port.read_bytes(reply.data() + fill, reply.size() - fill);
      if (r.ok) fill += r.count;
    } else {
      QThread::msleep(kTickPeriodMs);
    }
  }
  ASSERT_EQ(fill, reply.size()) << "no complete reply within " << kAnswerTimeoutMs << " ms";
  for (std::size_t i = kPartNumberOffset; i < kPartNumberOffset + 8; ++i) {
    EXPECT_TRUE(std::isxdigit(reply[i])) << "reply byte " << i << " is 0x" << std::hex << int{reply[i]};
  }
  const std::uint32_t part_number = decode_part_number(reply.data());
  std::printf("controller part number: %u (0x%08X)\n", part_number, part_number);
  if (const char* expected = std::getenv("VANTREL_TEST_PART")) {
    EXPECT_EQ(part_number, static_cast<std::uint32_t>(std::strtoul(expected, nullptr, 0)));
  }
}

}  // namespace
}  // namespace vantrel
