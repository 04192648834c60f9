/*
 * Tests the Intel HEX loader and the helpers around it: load_hex_text, load_hex_file,
 * find_upload_extent, count_unsent_bytes and the message builders. Most cases load text into a
 * fresh FirmwareImage. They then check which bytes left their 0xFF starting value, the failing
 * line and the reason text. The file tests write the same text to a scratch folder and expect the
 * streamed load to match the in-memory one byte for byte. A parameterised test loads a random
 * image and compares it with the bytes it wrote and, where objcopy is installed, with objcopy's
 * binary.
 */
#include "core/hex_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/hex_file.h"
#include "tests/support/hex_text.h"

namespace vantrel {
namespace {

// Builds a record with a correct checksum from its type, 16-bit address and data, so cases need
// not carry hand-written hex text.
std::string record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
  return testing::hex_record(type, address, data);
}

// Holds one load's outputs. The image is created by make_unique, so each Loaded starts with its
// own fresh image on the heap.
struct Loaded {
  std::unique_ptr<FirmwareImage> image = std::make_unique<FirmwareImage>();
  HexLoadResult result;
  std::uint32_t part_number = 0;
};

// The part number starts at the given value and is passed by reference, so a test can check
// whether a nonzero starting value survives the load.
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
  // The cases show the mapping: 0-9, A-F and a-f give their digit values, and any other character
  // gives its own code (':' gives 58, 'G' gives 'G'). Because '\r' gives 13 and '\0' gives 0, a
  // caller cannot use the result alone to tell a digit from a non-digit.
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
  // Each case checks the data bytes, then the byte just after them and, when the address is above
  // 0, the byte just before them, so a write that lands one place off shows up. For example, the
  // extended segment 0x1000 case puts the byte at 0x1000 × 16 + 0x20 = 0x10020. The 0xFFFE case
  // writes 0xFFFE..0x10001 rather than wrapping back to 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded l = load(c.text);
    // ASSERT_TRUE returns from the whole test, so the first case that fails to load hides every
    // case after it.
    ASSERT_TRUE(l.result) << l.result.reason << " at line " << l.result.line;
    for (std::size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(l.image->bytes[c.address + i], c.bytes[i]) << i;
    // For the 255-byte record at 0 this reads index 255, the first byte past the record.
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
      {"a line that never ends", ":" + std::string(1 << 20, '0'), "record longer than 255 data bytes"},
      {"a megabyte of junk", std::string(1 << 20, 'x'), "does not start with ':'"},
      {"NUL bytes inside the file", std::string(3, '\0'), "does not start with ':'"},
      {"a DOS end-of-file mark before the last line", "\x1A", "does not start with ':'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each bad line sits between two good lines. The reported line must therefore be 2, which
    // shows both that lines are counted from 1 and that the first good line loaded without error.
    const Loaded l = load(good + c.bad_line + "\n" + good);
    EXPECT_FALSE(l.result);
    EXPECT_EQ(l.result.line, 2u);
    // The reason is matched as a substring, so the full message may carry more text around the
    // expected words.
    EXPECT_NE(l.result.reason.find(c.reason), std::string::npos) << l.result.reason;
  }
}

// Older tools end a file with a DOS end-of-file mark or NUL padding; only
// at the very end of the file are they ignored.
TEST(HexImage, EndOfFileMarksAndPaddingAtTheVeryEnd) {
  const std::string data = record(0, 0x10, {1, 2, 3, 4});
  const struct {
    const char* name;
    std::string text;
    std::size_t failing_line;  // 0: loads
  } cases[] = {
      {"0x1A after the last line", data + "\r\n:00000001FF\r\n\x1A", 0},
      {"0x1A right after the last record", data + "\n:00000001FF\x1A", 0},
      {"NUL padding", data + "\n:00000001FF\n" + std::string(70000, '\0'), 0},
      {"both, mixed", data + "\n" + std::string("\x1A\0\0\x1A", 4), 0},
      {"a long blank tail on a line", data + std::string(100000, ' ') + "\n", 0},
      {"a line feed after the mark", data + "\n\x1A\n", 2},
      {"a record after the padding", data + "\n" + std::string(5, '\0') + data + "\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded l = load(c.text);
    if (c.failing_line == 0) {
      ASSERT_TRUE(l.result) << l.result.reason;
      // Checking the first and last of the four data bytes at 0x10 proves the data record before
      // the padding was kept.
      EXPECT_EQ(l.image->bytes[0x10], 1);
      EXPECT_EQ(l.image->bytes[0x13], 4);
    } else {
      EXPECT_FALSE(l.result);
      EXPECT_EQ(l.result.line, c.failing_line);
    }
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
  // The image ends at 7 × 65536 + 0xFEE0 = 524000. Each case places a byte at or past that
  // address. Extended linear 8 means 0x80000, extended linear 0x0100 means 0x1000000, and extended
  // segment 0xF000 means 0xF000 × 16 = 0xF0000, so every case must fail on its data line.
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
  // The byte at segment 7, offset 0xFEDF, is address 523999, the image's last index, so
  // kImageCapacity is 524000 here.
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
  // The cases show the capture rule. It takes a six-byte data record at address 0, in any segment,
  // and reads its first four bytes low byte first. A zero result does not count, the first nonzero
  // value wins, and a nonzero value passed in is never replaced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded l = load(c.text, c.before);
    ASSERT_TRUE(l.result) << l.result.reason;
    EXPECT_EQ(l.part_number, c.after);
  }
  // Capturing the part number does not divert the record: its six bytes also land in the image at
  // address 0.
  const Loaded l = load(pn);
  EXPECT_EQ(std::vector<std::uint8_t>(l.image->bytes.begin(), l.image->bytes.begin() + 6),
            (std::vector<std::uint8_t>{0x40, 0xE2, 0x01, 0x00, 0xAA, 0xBB}));
}

// Neither text carries an end-of-file record, and both load. The second load, of empty text, puts
// byte 0 back to 0xFF, so each load starts from a blank image instead of merging with the earlier
// contents.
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
  // The extent is the end of the first whole block that holds only 0xFF, or 0 when there is none.
  // The cases imply blocks of 256 bytes. Data in blocks 0 to 6 gives 7 × 256 + 256 = 0x800. Data
  // in block 0 only gives 0x200, because block 1 is the first empty block and its end counts.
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
  // One 0 byte in every whole block leaves only the 224-byte tail all 0xFF. Because that tail is
  // shorter than a block, it cannot end the upload, and the extent stays 0.
  for (std::size_t i = 0; i < kWholeBlocks * kBlockSize; i += kBlockSize) full->bytes[i] = 0;
  find_upload_extent(*full);
  EXPECT_EQ(full->extent, 0u) << "the 224-byte tail is not a whole block";
}

TEST(UploadExtent, UnsentBytesAreCounted) {
  // Data sits at 0 and at 0x400..0x401. Block 1 (0x100..0x1FF) is the first all-0xFF block, so the
  // extent is 0x200. The two bytes at 0x400 lie past it and are counted as unsent, while the byte
  // at 0 is not.
  Loaded l = load(record(0, 0, {1}) + "\n" + record(0, 0x400, {2, 3}) + "\n");
  ASSERT_TRUE(l.result);
  find_upload_extent(*l.image);
  EXPECT_EQ(l.image->extent, 0x200u);
  EXPECT_EQ(count_unsent_bytes(*l.image), 2u);
}

// A scratch folder for files of every kind.
class ScratchDir {
 public:
  // The process id in the folder name keeps parallel test processes apart. create_directories does
  // not fail when the folder already exists.
  ScratchDir() : path_(std::filesystem::temp_directory_path() / ("vantrel_hex_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  // remove_all also deletes the FIFO and socket created inside the folder.
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

TEST(HexFile, OpenFailuresSayWhy) {
  auto image = std::make_unique<FirmwareImage>();
  std::uint32_t pn = 0;
  // The missing-file text ends with the system's error text after a colon, as line_text formats an
  // open failure.
  const HexLoadResult missing = load_hex_file("/nonexistent/fw.hex", *image, pn);
  EXPECT_FALSE(missing);
  EXPECT_FALSE(missing.opened);
  EXPECT_EQ(hex_file_message("/nonexistent/fw.hex", missing).line_text(),
            "Failed to open HEX File /nonexistent/fw.hex: No such file or directory");

  // Only a regular file ends: the others are refused at once, unread (a
  // FIFO nobody writes to would block an open that waits for a writer).
  struct Case {
    std::string path;
    const char* reason;
  };
  std::vector<Case> cases = {{"/tmp/", "is a folder, not a HEX file"}};
#ifndef _WIN32
  // Devices, FIFOs and sockets of the POSIX kind.
  ScratchDir dir;
  const std::string fifo = dir.file("fw.fifo");
  // mkfifo only creates the FIFO. Nothing opens it here, so the loader must refuse it without
  // trying to read it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = dir.file("fw.sock");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus its terminating NUL. The address was zero-filled by {}, so
  // the copy leaves that NUL in place.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  // bind creates the socket file at that path. The socket never listens, since the loader only
  // needs to see its file type.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  cases.push_back({"/dev/zero", "is a device, not a HEX file"});
  cases.push_back({"/dev/urandom", "is a device, not a HEX file"});
  cases.push_back({fifo, "is a FIFO (named pipe), not a HEX file"});
  cases.push_back({socket_path, "is a socket, not a HEX file"});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const HexLoadResult r = load_hex_file(c.path, *image, pn);
    EXPECT_FALSE(r);
    // A line of 0 together with opened false marks a refusal that happened before any byte was
    // read.
    EXPECT_EQ(r.line, 0u);
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.reason, c.reason);
  }
#ifndef _WIN32
  ::close(sock);
#endif
}

// The window shows these words in a box, the CLI on one line: the same
// words either way.
TEST(HexFile, OneWordingForEachFailure) {
  const struct {
    const char* name;
    HexFileMessage message;
    const char* box;
    const char* line;
  } cases[] = {
      {"open", hex_file_message("/m/fw.hex", HexLoadResult::open_failure("Permission denied")),
       "Failed to open HEX File /m/fw.hex\n\nPermission denied", "Failed to open HEX File /m/fw.hex: Permission denied"},
      {"open without a reason", hex_file_message("/m/%s.hex", HexLoadResult::open_failure("")),
       "Failed to open HEX File /m/%s.hex", "Failed to open HEX File /m/%s.hex"},
      {"load", hex_file_message("/m/fw.hex", HexLoadResult::failure(17, "checksum mismatch")),
       "Failed to load HEX File /m/fw.hex\n\nline 17: checksum mismatch",
       "Failed to load HEX File /m/fw.hex: line 17: checksum mismatch"},
      {"load, not tied to a line", hex_file_message("/m/fw.hex", HexLoadResult::failure(0, "no end-of-file record")),
       "Failed to load HEX File /m/fw.hex\n\nno end-of-file record",
       "Failed to load HEX File /m/fw.hex: no end-of-file record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.message.box_text(), c.box);
    EXPECT_EQ(c.message.line_text(), c.line);
  }
  const HexFileMessage full = hex_no_end_block_message("/m/fw.hex");
  EXPECT_EQ(full.box_text(), full.line_text()) << "a headline alone";
  // rfind with position 0 is a starts-with check, so the headline may continue after these words.
  EXPECT_EQ(full.headline.rfind("The HEX File /m/fw.hex fills the whole program memory", 0), 0u) << full.headline;
}

// A file is read in pieces: records, line numbers and long lines come out
// the same wherever the pieces end.
TEST(HexFile, ReadInPiecesGivesTheSameResultAsTheWholeText) {
  std::string body;
  // 4096 records of 16 bytes each cover 0x0000..0xFFFF. Every record is filled with its address
  // shifted right by 4 and cut to a byte, so records differ and a misplaced one would show.
  for (std::uint32_t a = 0; a < 0x10000; a += 16) {
    body += record(0, static_cast<std::uint16_t>(a), std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(a >> 4))) +
            "\r\n";
  }
  // Each failing case must fail past this many lines, which shows the error came from text after
  // the first full body, well into the streamed pieces.
  const std::size_t lines = 0x10000 / 16;
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"good records over many pieces", body + ":00000001FF\r\n\x1A"},
      {"a bad record far into the file", body + ":0400100001020304E3\r\n" + body},
      {"a line longer than a piece", body + ":" + std::string(200000, 'A') + "\n"},
      {"a blank tail longer than a piece", body + ":00000001FF" + std::string(200000, '\t') + "\n" + body},
      {"padding longer than a piece, then data", body + std::string(200000, '\0') + body},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("fw.hex");
    // Binary mode writes the CR LF pairs, NUL bytes and the 0x1A mark exactly as the whole-text
    // load sees them.
    std::ofstream(path, std::ios::binary) << c.text;
    const Loaded whole = load(c.text);
    Loaded streamed;
    streamed.result = load_hex_file(path, *streamed.image, streamed.part_number);
    EXPECT_EQ(streamed.result.ok, whole.result.ok);
    EXPECT_EQ(streamed.result.line, whole.result.line);
    EXPECT_EQ(streamed.result.reason, whole.result.reason);
    // The images are compared even when the load fails, so both paths must have written the same
    // bytes before stopping.
    EXPECT_TRUE(streamed.image->bytes == whole.image->bytes);
    if (!whole.result) {
      EXPECT_GT(whole.result.line, lines);
    }
  }
}

// Writes a random image as HEX and compares our load with objcopy's binary.
class ObjcopyComparison : public ::testing::TestWithParam<int> {};

#ifdef _WIN32
constexpr const char* kQuiet = " >NUL 2>&1";
#else
constexpr const char* kQuiet = " >/dev/null 2>&1";
#endif

// The loaded image is compared with the bytes the test wrote, and with
// objcopy's reading of the same file where objcopy is installed (a Windows
// machine, or wine, usually has none).
TEST_P(ObjcopyComparison, SameBytesAsObjcopy) {
  // Only the exit status matters. kQuiet throws away the output, and a missing objcopy just skips
  // the comparison.
  const bool have_objcopy = std::system((std::string("objcopy --version") + kQuiet).c_str()) == 0;
  const int record_size = GetParam();
  // Seeding with the record size makes each instantiation's random data the same on every run.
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
    // Starting from 0xFFFFFFFF makes each emit call write an extended linear address record before
    // its first data record.
    std::uint32_t segment = 0xFFFFFFFF;
    for (std::uint32_t a = start; a < start + length; a += static_cast<std::uint32_t>(record_size)) {
      if ((a >> 16) != segment) {
        segment = a >> 16;
        text << record(4, 0, {static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)})
             << "\r\n";
      }
      // n is the smallest of the record size, the bytes still to emit, and the bytes left in the
      // current 64 KiB segment, so no record crosses a segment boundary. For emit(0, 3000) with
      // 16-byte records, the last record at 2992 gets n = 8.
      const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(record_size),
                                                      std::min(start + length - a, 0x10000 - (a & 0xFFFF)));
      std::vector<std::uint8_t> data(n);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      for (std::uint32_t i = 0; i < n; ++i) expected[a + i] = data[i];
      text << record(0, static_cast<std::uint16_t>(a & 0xFFFF), data) << "\r\n";
      // This steps a back by the shortfall, so the loop's += record_size advances by exactly n.
      // With n = 8 and a size of 16, a goes back 8 and then forward 16. Unsigned wraparound makes
      // this work even when a is small.
      a -= static_cast<std::uint32_t>(record_size) - n;
    }
  };
  emit(0, 3000);
  emit(0xFF00, 0x300);
  // Address 0x30010 needs the upper half 3, which the lambda sends as an extended linear address
  // record before the data.
  emit(0x30010, 1000);
  text << ":00000001FF\r\n";
  std::ofstream(hex, std::ios::binary) << text.str();

  auto image = std::make_unique<FirmwareImage>();
  std::uint32_t pn = 0;
  const HexLoadResult r = load_hex_file(hex.string(), *image, pn);
  ASSERT_TRUE(r) << r.reason;
  // The gaps between the three extents stay 0xFF in expected. That is why objcopy's --gap-fill
  // 0xFF must give the same bytes.
  constexpr std::size_t kWritten = 0x30010u + 1000u;  // bytes up to the last record's end
  EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + kWritten, image->bytes.begin()));
  EXPECT_TRUE(std::all_of(image->bytes.begin() + kWritten, image->bytes.end(), [](std::uint8_t b) { return b == 0xFF; }));

  if (have_objcopy) {
    const std::string cmd =
        "objcopy -I ihex -O binary --gap-fill 0xFF \"" + hex.string() + "\" \"" + bin.string() + "\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(bin, std::ios::binary);
    const std::vector<std::uint8_t> theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // objcopy's binary runs from the lowest address, 0, to the last written byte, so its size must
    // equal kWritten.
    ASSERT_EQ(theirs.size(), kWritten);
    EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), image->bytes.begin()));
  }
  std::filesystem::remove_all(dir);
}

// The name generator turns each parameter into a test name such as 16BytesPerRecord.
INSTANTIATE_TEST_SUITE_P(RecordSizes, ObjcopyComparison, ::testing::Values(16, 32),
                         [](const auto& each) { return std::to_string(each.param) + "BytesPerRecord"; });

}  // namespace
}  // namespace vantrel
