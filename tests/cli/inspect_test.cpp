// vantrel-cli inspect, run as the real program on temporary installations.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <filesystem>
#include <fstream>

#include "tests/cli/cli_test_support.h"

namespace vantrel::test {
namespace {

// Lowercase hex SHA-256 of the bytes, for comparison with the "image sha256" line.
std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// The part number comes from the HEX file, from a settings value that overrides it, or from
// neither (0, "not set").
TEST(Inspect, ReportsWhatTheInstallerWouldLoad) {
  const struct {
    const char* name;
    std::uint32_t hex_part;
    std::optional<std::uint32_t> force;
    const char* part_line;
  } cases[] = {
      {"from the HEX file", 0x00B00417, std::nullopt, "part number: 11535383 (0x00B00417) from HEX file"},
      {"forced by the settings", 0x00B00417, 4294967295u, "part number: 4294967295 (0xFFFFFFFF) forced by settings"},
      {"neither", 0, std::nullopt, "part number: 0 (0x00000000) not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation installation(c.hex_part, 1000, c.force);
    Child child({"inspect", "--program-dir", installation.dir().string()});
    ASSERT_EQ(child.wait(), 0) << child.err();
    const auto sent = installation.expected_upload();
    // 1280 bytes is what the output calls 5 blocks, so a block here is 256 bytes (1280 / 256 = 5).
    ASSERT_EQ(sent.size(), 1024u + 256u);
    const std::string dir = installation.dir().string();
    // The whole stdout is compared exactly. The empty date and line fields are printed with
    // nothing after the colon.
    EXPECT_EQ(child.out(), "settings: " + dir + "/Data/Vantrel.ini\n"
                           "hex file: " + dir + "/Data/fw.hex\n"
                           "version: 1.0\n"
                           "date: \n"
                           "line 1: \n"
                           "line 2: \n" +
                           c.part_line + "\n"
                           "extent: 1280 (5 blocks)\n"
                           "image sha256: " + sha256_hex(sent) + "\n"
                           "not sent: 0\n");
    EXPECT_EQ(child.err(), "");
  }
}

TEST(Inspect, HexOverrideUnsentBytesAndImageOut) {
  // Forced part 77 appears as 0x0000004D, and --hex replaces the installation's file.
  Installation installation(0x1234, 600, 77);
  const auto other = installation.dir() / "other.hex";
  // Block 0 has data, block 1 is empty, then three bytes the upload never sends.
  std::ofstream(other, std::ios::binary) << hex_record(0, 0x0010, {1, 2}) << hex_record(0, 0x0400, {3, 4, 5})
                                         << ":00000001FF\r\n";
  const auto image_out = installation.dir() / "image.bin";
  Child child({"inspect", "--program-dir", installation.dir().string(), "--hex", other.string(), "--image-out",
               image_out.string()});
  ASSERT_EQ(child.wait(), 0) << child.err();
  const std::string out = child.out();
  EXPECT_NE(out.find("hex file: " + other.string() + "\n"), std::string::npos);
  EXPECT_NE(out.find("part number: 77 (0x0000004D) forced by settings\n"), std::string::npos);
  EXPECT_NE(out.find("extent: 512 (2 blocks)\n"), std::string::npos);
  EXPECT_NE(out.find("not sent: 3\n"), std::string::npos);

  // The image written out spans the full kImageCapacity. Bytes no record sets read 0xFF, e.g. 0x0F
  // just before the data at 0x10.
  const std::string image = read_text(image_out);
  ASSERT_EQ(image.size(), kImageCapacity);
  EXPECT_EQ(image.substr(0x0F, 4), std::string("\xFF\x01\x02\xFF", 4));
  EXPECT_EQ(image.substr(0x400, 3), std::string("\x03\x04\x05", 3));
  // Searching from 0x403 (just past the three bytes at 0x400) finds nothing but 0xFF.
  EXPECT_EQ(image.find_first_not_of('\xFF', 0x403), std::string::npos);
}

// HEX failures exit 3, and argument errors exit 2 with the usage text on stderr. Stdout stays
// empty in every case.
TEST(Inspect, Failures) {
  Installation installation(0x1234, 100);
  const auto bad = installation.dir() / "bad.hex";
  std::ofstream(bad, std::ios::binary) << hex_record(0, 0, {1}) << ":0100000002FC\r\n";
  const std::string dir = installation.dir().string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string err_start;
  } cases[] = {
      {"malformed HEX line", {"inspect", "--program-dir", dir, "--hex", bad.string()}, 3,
       "error: Failed to load HEX File " + bad.string() + ": line 2: checksum mismatch"},
      {"missing HEX file", {"inspect", "--program-dir", dir, "--hex", dir + "/none.hex"}, 3,
       "error: Failed to open HEX File " + dir + "/none.hex: No such file or directory"},
      {"unknown option", {"inspect", "--bogus"}, 2, "vantrel-cli: unexpected argument '--bogus'"},
      {"option without its value", {"inspect", "--hex"}, 2, "vantrel-cli: option --hex needs a value"},
      {"unknown command", {"flash"}, 2, "vantrel-cli: unknown command 'flash'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Child child(c.args);
    EXPECT_EQ(child.wait(), c.code);
    // Only the start of stderr is compared, since usage text may follow.
    EXPECT_EQ(child.err().substr(0, c.err_start.size()), c.err_start) << child.err();
    EXPECT_EQ(child.out(), "");
    if (c.code == 2) {
      EXPECT_NE(child.err().find("usage: vantrel-cli"), std::string::npos);
    }
  }
  // Help goes to stdout and exits 0, even under a command.
  Child help({"inspect", "--help"});
  EXPECT_EQ(help.wait(), 0);
  EXPECT_NE(help.out().find("usage: vantrel-cli"), std::string::npos);
}

// Without --program-dir the program looks beside itself, as the installer does.
TEST(Inspect, FindsTheDataFolderBesideItself) {
  Child child({"inspect"});
  ASSERT_EQ(child.wait(), 0) << child.err();
  // canonical resolves links, so the path matches what the program prints for its own folder.
  const std::string bin = std::filesystem::canonical(VANTREL_BIN_DIR).string();
  EXPECT_EQ(child.out().substr(0, child.out().find('\n')), "settings: " + bin + "/Data/Vantrel.ini");
  EXPECT_NE(child.out().find("part number: 11535383 (0x00B00417) from HEX file"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::test
