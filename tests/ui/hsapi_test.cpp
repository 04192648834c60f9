// The stand-down conditions of the outside service: order, arguments, and
// that each call depends on the success of the one before.
#include "ui/hsapi.h"

#include <gtest/gtest.h>

#include "tests/ui/ui_fakes.h"

namespace vantrel::testing {
namespace {

// Each case gives the fake's results for calls 101, 107 and 109 and the status that call 107
// reports. It also gives the exact call log expected, where "107(0)" is call 107 with argument 0,
// and the value request_stand_down should return.
struct StandDownCase {
  const char* name;
  std::int32_t result101;
  std::int32_t result107;
  std::uint32_t status107;
  std::int32_t result109;
  std::vector<std::string> calls;
  bool accepted;
};

// Makes gtest name a failing parameter by its case name instead of dumping the raw struct bytes.
void PrintTo(const StandDownCase& c, std::ostream* out) { *out << c.name; }

class StandDownTest : public ::testing::TestWithParam<StandDownCase> {};

// The table shows the chain: a nonzero result101 (1 or -5) stops after 101, and a nonzero
// result107 or a status other than 1 stops after 107. A nonzero result109 still logs 109 but
// refuses, so only all-zero results with status 1 are accepted.
TEST_P(StandDownTest, CallsInOrderAndStopsAtTheFirstFailedCondition) {
  const StandDownCase& c = GetParam();
  FakeService service;
  service.result101 = c.result101;
  service.result107 = c.result107;
  service.status107 = c.status107;
  service.result109 = c.result109;
  EXPECT_EQ(ui::request_stand_down(service), c.accepted);
  EXPECT_EQ(service.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, StandDownTest,
    ::testing::Values(
        StandDownCase{"accepted", 0, 0, 1, 0, {"101", "107(0)", "109(0,0)"}, true},
        StandDownCase{"absent", 1, 0, 1, 0, {"101"}, false},
        StandDownCase{"negative101", -5, 0, 1, 0, {"101"}, false},
        StandDownCase{"stateFails", 0, 3, 1, 0, {"101", "107(0)"}, false},
        StandDownCase{"notRunning", 0, 0, 0, 0, {"101", "107(0)"}, false},
        StandDownCase{"status2", 0, 0, 2, 0, {"101", "107(0)"}, false},
        StandDownCase{"refused", 0, 0, 1, 7, {"101", "107(0)", "109(0,0)"}, false}),
    [](const auto& p) { return std::string(p.param.name); });

// request_resume makes the single call 109 with arguments 1 and 0.
TEST(ResumeTest, SendsResumeWithOneAndZero) {
  FakeService service;
  service.result109 = 9;  // the result is not looked at
  ui::request_resume(service);
  EXPECT_EQ(service.calls, (std::vector<std::string>{"109(1,0)"}));
}

// Off Windows, make_service_control still returns an object, but its stand-down is refused and its
// call 101 reports something other than kServiceOk.
TEST(ServiceOfThisMachineTest, WithoutTheLibraryTheServiceIsAbsent) {
#ifdef _WIN32
  GTEST_SKIP() << "depends on whether HSAPI.dll is installed";
#else
  auto service = ui::make_service_control();
  ASSERT_NE(service, nullptr);
  EXPECT_FALSE(ui::request_stand_down(*service));
  EXPECT_NE(service->call101(), ui::kServiceOk);
#endif
}

}  // namespace
}  // namespace vantrel::testing
