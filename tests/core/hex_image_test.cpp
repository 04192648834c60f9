#include "core/hex_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/hex_text.h"

namespace vantrel {
namespace {

std::string record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
  return testing::hex_record(type, address, data);
}

struct Loaded {
  std::unique_ptr<FirmwareImage> image = std::make_unique<FirmwareImage>();
  HexLoadResult result;
  std::uint32_t part_number = 0;
};

Loaded load(const std::string& text, std::uint32_t part_number = 0) {
  Loaded l;
  l.part_number = part_number;
  l.result = load_hex_text(text, *l.image, kImageCapacity, l.part_number);
  return l;
}

TEST(HexDigitValue, DigitsAndOtherCharacters) {
  const struct {
    char c;
    std::uint8_t value;
  } cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},
               {'G', 'G'}, {':', 58}, {'\r', 13}, {'\0', 0}, {'g', 'g'}};
  for (const auto& c : cases) EXPECT_EQ(hex_digit_value(c.c), c.value) << "character " << int(c.c);
}

TEST(HexImage, RecordsLandAtTheirAddresses) {
  const struct {
    const char* name;
    std::string text;
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"no extended record: first segment", ":0400100001020304E2\n", 0x10, {1, 2, 3, 4}},
      {"extended linear 1", ":020000040001F9\r\n:040010001122334442\r\n", 0x10010, {0x11, 0x22, 0x33, 0x44}},
      {"extended segment 0x1000", record(2, 0, {0x10, 0x00}) + "\n" + record(0, 0x20, {0xAB}) + "\n",
       0x10020, {0xAB}},
      {"record crossing 64 KiB continues into the next segment",
       record(0, 0xFFFE, {1, 2, 3, 4}) + "\n", 0xFFFE, {1, 2, 3, 4}},
      {"data after end-of-file still loaded", ":00000001FF\n" + record(0, 0x100, {7}) + "\n", 0x100, {7}},
      {"start address records skipped", record(3, 0, {0, 0, 0, 0}) + "\n" + record(5, 0, {0, 0, 1, 0}) +
       "\n" + record(0, 0, {9}) + "\n", 0, {9}},
      {"32-byte record read whole", record(0, 0x40, std::vector<std::uint8_t>(32, 0x5A)) + "\n", 0x40,
       std::vector<std::uint8_t>(32, 0x5A)},
      {"255-byte record read whole", record(0, 0, std::vector<std::uint8_t>(255, 0x01)) + "\n", 0,
       std::vector<std::uint8_t>(255, 0x01)},
      {"blank lines, trailing blanks and no final line end",
       "\n  \r\n" + record(0, 8, {1, 2}) + " \t\r\n\n" + record(0, 10, {3}), 8, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded l = load(c.text);
    ASSERT_TRUE(l.result) << l.result.reason << " at line " << l.result.line;
    for (std::size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(l.image->bytes[c.address + i], c.bytes[i]) << i;
    EXPECT_EQ(l.image->bytes[c.address + c.bytes.size()], 0xFF) << "the byte after the data is untouched";
    if (c.address > 0) {
      EXPECT_EQ(l.image->bytes[c.address - 1], 0xFF);
    }
  }
}

TEST(HexImage, MalformedLinesFailWithLineAndReason) {
  const std::string good = ":0400100001020304E2\n";
  const struct {
    const char* name;
    std::string bad_line;
    const char* reason;
  } cases[] = {
      {"missing colon", "0400100001020304E2", "does not start with ':'"},
      {"non-hex character", ":04001000010G0304E2", "invalid hex digit 'G' at column 13"},
      {"count larger than the line", ":0500100001020304E1", "byte count 5 does not match the 4 data bytes"},
      {"count smaller than the line", ":0300100001020304E3", "byte count 3 does not match the 4 data bytes"},
      {"bad checksum", ":0400100001020304E3", "checksum mismatch"},
      {"odd number of digits", ":0400100001020304E", "odd number of hex digits"},
      {"too short", ":00", "record too short"},
      {"unknown record type", ":00000006FA", "unknown record type 0x06"},
      {"address record of the wrong size", ":03000004000100F8", "instead of 2"},
      {"garbage in the middle of a line", ":04001000 1020304E2", "invalid hex digit ' '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded l = load(good + c.bad_line + "\n" + good);
    EXPECT_FALSE(l.result);
    EXPECT_EQ(l.result.line, 2u);
    EXPECT_NE(l.result.reason.find(c.reason), std::string::npos) << l.result.reason;
  }
}

TEST(HexImage, DataBeyondTheImageFails) {
  const struct {
    const char* name;
    std::string text;
    std::size_t line;
  } cases[] = {
      {"segment 7 at 0xFEE0 is address 524000", ":020000040007F3\n" + record(0, 0xFEE0, {1}) + "\n", 2},
      {"last byte of a record crosses the end",
       ":020000040007F3\n" + record(0, 0xFEDF, {1, 2}) + "\n", 2},
      {"extended linear 8 takes its full value", ":020000040008F2\n" + record(0, 0, {1}) + "\n", 2},
      {"extended linear 0x0100", record(4, 0, {0x01, 0x00}) + "\n" + record(0, 0, {1}) + "\n", 2},
      {"extended segment 0xF000", record(2, 0, {0xF0, 0x00}) + "\n" + record(0, 0, {1}) + "\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded l = load(c.text);
    EXPECT_FALSE(l.result);
    EXPECT_EQ(l.result.line, c.line);
    EXPECT_NE(l.result.reason.find("beyond the image"), std::string::npos) << l.result.reason;
  }
  // The last loadable address still loads.
  const Loaded last = load(":020000040007F3\n" + record(0, 0xFEDF, {0x42}) + "\n");
  ASSERT_TRUE(last.result) << last.result.reason;
  EXPECT_EQ(last.image->bytes[kImageCapacity - 1], 0x42);
}

TEST(HexImage, PartNumberCapture) {
  const std::string pn = ":0600000040E20100AABB72\n";  // 0x0001E240 = 123456
  const std::string zero = record(0, 0, {0, 0, 0, 0, 1, 2}) + "\n";
  const std::string other = record(0, 0, {1, 0, 0, 0, 1, 2}) + "\n";
  const struct {
    const char* name;
    std::string text;
    std::uint32_t before;
    std::uint32_t after;
  } cases[] = {
      {"taken from the record", pn, 0, 123456},
      {"a forced value stays", pn, 5, 5},
      {"first non-zero value wins", zero + pn + other, 0, 123456},
      {"any segment qualifies", ":020000040003F7\n" + pn, 0, 123456},
      {"count other than 6 does not", record(0, 0, {0x40, 0xE2, 0x01, 0x00, 0xAA}) + "\n", 0, 0},
      {"address other than 0 does not", record(0, 0x10, {0x40, 0xE2, 0x01, 0x00, 0xAA, 0xBB}) + "\n", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded l = load(c.text, c.before);
    ASSERT_TRUE(l.result) << l.result.reason;
    EXPECT_EQ(l.part_number, c.after);
  }
  const Loaded l = load(pn);
  EXPECT_EQ(std::vector<std::uint8_t>(l.image->bytes.begin(), l.image->bytes.begin() + 6),
            (std::vector<std::uint8_t>{0x40, 0xE2, 0x01, 0x00, 0xAA, 0xBB}));
}

TEST(HexImage, LoadRefillsTheImage) {
  auto image = std::make_unique<FirmwareImage>();
  std::uint32_t pn = 0;
  ASSERT_TRUE(load_hex_text(record(0, 0, {1, 2, 3}), *image, kImageCapacity, pn));
  ASSERT_TRUE(load_hex_text("", *image, kImageCapacity, pn));
  EXPECT_EQ(image->bytes[0], 0xFF);
}

TEST(UploadExtent, EndOfFirstAllFFBlock) {
  const struct {
    const char* name;
    std::vector<std::uint32_t> set;  // addresses given a 0x00 byte
    std::uint32_t extent;
  } cases[] = {
      {"empty image", {}, 256},
      {"seven blocks with data", {0x00, 0x1FF, 0x200, 0x3FF, 0x400, 0x5AA, 0x6FF}, 0x800},
      {"gap block ends the upload", {0x000, 0x300}, 0x200},
      {"only the last byte of block 0", {0xFF}, 0x200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = std::make_unique<FirmwareImage>();
    for (auto a : c.set) image->bytes[a] = 0;
    find_upload_extent(*image);
    EXPECT_EQ(image->extent, c.extent);
  }
  auto full = std::make_unique<FirmwareImage>();
  full->bytes.fill(0);
  find_upload_extent(*full);
  EXPECT_EQ(full->extent, 0u) << "no all-0xFF block";
  full->bytes.fill(0xFF);
  for (std::size_t i = 0; i < kWholeBlocks * kBlockSize; i += kBlockSize) full->bytes[i] = 0;
  find_upload_extent(*full);
  EXPECT_EQ(full->extent, 0u) << "the 224-byte tail is not a whole block";
}

TEST(UploadExtent, UnsentBytesAreCounted) {
  Loaded l = load(record(0, 0, {1}) + "\n" + record(0, 0x400, {2, 3}) + "\n");
  ASSERT_TRUE(l.result);
  find_upload_extent(*l.image);
  EXPECT_EQ(l.image->extent, 0x200u);
  EXPECT_EQ(count_unsent_bytes(*l.image), 2u);
}

TEST(HexFile, OpenFailuresSayWhy) {
  auto image = std::make_unique<FirmwareImage>();
  std::uint32_t pn = 0;
  const HexLoadResult missing = load_hex_file("/nonexistent/fw.hex", *image, pn);
  EXPECT_FALSE(missing);
  EXPECT_EQ(describe_failure("/nonexistent/fw.hex", missing),
            "/nonexistent/fw.hex: cannot open: No such file or directory");
  const HexLoadResult folder = load_hex_file("/tmp/", *image, pn);
  EXPECT_FALSE(folder);
  EXPECT_NE(folder.reason.find("folder"), std::string::npos);
}

// Writes a random image as HEX and compares our load with objcopy's binary.
class ObjcopyComparison : public ::testing::TestWithParam<int> {};

TEST_P(ObjcopyComparison, SameBytesAsObjcopy) {
  if (std::system("objcopy --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objcopy not installed";
  const int record_size = GetParam();
  std::mt19937 rng(static_cast<unsigned>(record_size));
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vantrel_objcopy_" + std::to_string(::getpid()) + "_" + std::to_string(record_size));
  std::filesystem::create_directories(dir);
  const auto hex = dir / "fw.hex";
  const auto bin = dir / "fw.bin";

  // Three extents: from 0 in the first segment, across the 64 KiB boundary,
  // and in segment 3 reached through an extended linear address record.
  std::vector<std::uint8_t> expected(4 * 65536, 0xFF);
  std::ostringstream text;
  auto emit = [&](std::uint32_t start, std::uint32_t length) {
    std::uint32_t segment = 0xFFFFFFFF;
    for (std::uint32_t a = start; a < start + length; a += static_cast<std::uint32_t>(record_size)) {
      if ((a >> 16) != segment) {
        segment = a >> 16;
        text << record(4, 0, {static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)})
             << "\r\n";
      }
      const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(record_size),
                                                      std::min(start + length - a, 0x10000 - (a & 0xFFFF)));
      std::vector<std::uint8_t> data(n);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      for (std::uint32_t i = 0; i < n; ++i) expected[a + i] = data[i];
      text << record(0, static_cast<std::uint16_t>(a & 0xFFFF), data) << "\r\n";
      a -= static_cast<std::uint32_t>(record_size) - n;
    }
  };
  emit(0, 3000);
  emit(0xFF00, 0x300);
  emit(0x30010, 1000);
  text << ":00000001FF\r\n";
  std::ofstream(hex, std::ios::binary) << text.str();

  const std::string cmd = "objcopy -I ihex -O binary --gap-fill 0xFF '" + hex.string() + "' '" + bin.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(bin, std::ios::binary);
  const std::vector<std::uint8_t> theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  auto image = std::make_unique<FirmwareImage>();
  std::uint32_t pn = 0;
  const HexLoadResult r = load_hex_file(hex.string(), *image, pn);
  ASSERT_TRUE(r) << r.reason;
  ASSERT_EQ(theirs.size(), 0x30010u + 1000u);
  EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), image->bytes.begin()));
  EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), expected.begin()));
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(RecordSizes, ObjcopyComparison, ::testing::Values(16, 32));

}  // namespace
}  // namespace vantrel
