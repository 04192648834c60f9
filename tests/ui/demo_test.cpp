// The demonstration mode's port list and the part number its simulated
// controller reports.
#include "ui/demo.h"

#include <gtest/gtest.h>

#include "tests/ui/ui_fakes.h"

namespace vantrel::testing {
namespace {

TEST(DemoPortProviderTest, PutsTheSimulatedPortFirstOnce) {
  FakePortProvider system;
  system.ports = {{"ttyS0", false}, {"/dev/pts/7", true}, {"ttyUSB0", true}};
  ui::DemoPortProvider demo(system, "/dev/pts/7");
  EXPECT_EQ(demo.list_serial_ports(), (std::vector<std::string>{"/dev/pts/7", "ttyS0", "ttyUSB0"}));
  // Opening and probing go to the system as they are.
  EXPECT_FALSE(demo.probe_port("ttyS0"));
  EXPECT_TRUE(demo.probe_port("/dev/pts/7"));
  EXPECT_NE(demo.open_port("ttyUSB0").port, nullptr);
  EXPECT_EQ(system.opened, (std::vector<std::string>{"ttyUSB0"}));
}

struct PartCase {
  const char* name;
  std::string force_sn;  // empty: no ForceSN key
  bool hex_exists;
  std::uint32_t hex_part;
  std::uint32_t expected;
  bool hex_breaks = false;
};

void PrintTo(const PartCase& c, std::ostream* out) { *out << c.name; }

class DemoPartNumberTest : public ::testing::TestWithParam<PartCase> {};

TEST_P(DemoPartNumberTest, IsTheNumberTheUploadWillExpect) {
  const PartCase& c = GetParam();
  InstallFolder folder;
  folder.settings("fw.hex", c.force_sn.empty() ? std::string{} : "ForceSN=" + c.force_sn + "\n");
  if (c.hex_exists) {
    // A file that breaks after its part-number record does not load: no
    // upload would expect the number it carries.
    folder.write("data/fw.hex", c.hex_breaks ? part_number_record(c.hex_part) + "\n:zz\n" : hex_text(1, c.hex_part));
  }
  EXPECT_EQ(ui::demo_part_number(load_install_config(folder.path())), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DemoPartNumberTest,
    ::testing::Values(PartCase{"ForcedWins", "123456", true, 777, 123456},
                      PartCase{"FromTheHexFile", "", true, 11535383, 11535383},
                      PartCase{"ForcedZeroMeansNotForced", "0", true, 4242, 4242},
                      PartCase{"NeitherGivesZero", "", true, 0, 0},
                      PartCase{"MissingHexGivesZero", "", false, 0, 0},
                      PartCase{"ForcedMinusOne", "-1", false, 0, 4294967295u},
                      PartCase{"BrokenAfterItsPartNumberGivesZero", "", true, 4242, 0, true},
                      PartCase{"BrokenButForced", "77", true, 4242, 77, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vantrel::testing
