/*
 * Checks the byte frames of the controller protocol: the fixed request frames, the 257-byte data
 * block frame that build_block_frame cuts from a FirmwareImage at an offset, and the part number
 * reply that encode_part_number_reply writes and decode_part_number reads. Block cases fill 256
 * bytes at offset 512 of a fresh image, then check the copied data, the trailing checksum and the
 * all_ff flag.
 */
#include "core/controller_frames.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>

namespace vantrel {
namespace {

TEST(ControllerFrames, RequestBytes) {
  // Both request frames start with 0x02 and end with 0x04, the same bytes that bound the part
  // number reply checked below.
  EXPECT_EQ(PartNumberRequest, (std::array<std::uint8_t, 17>{0x02, 0xFF, 0xF0, 0x30, 0x39, 0x43, 0x30, 0x30, 0x46,
                                                             0x42, 0x30, 0x30, 0x30, 0x33, 0x34, 0x30, 0x04}));
  EXPECT_EQ(UploadRequest, (std::array<std::uint8_t, 9>{0x02, 0xFF, 0xF0, 0x30, 0x31, 0x9F, 0x39, 0x33, 0x04}));
  EXPECT_EQ(ACK, 0x06);
  EXPECT_EQ(NAK, 0x15);
}

TEST(ControllerFrames, BlockChecksums) {
  const struct {
    const char* name;
    void (*fill)(std::uint8_t* block);
    std::uint8_t checksum;
    bool all_ff;
  } cases[] = {
      {"0, 1, 2 ... 255", [](std::uint8_t* b) { std::iota(b, b + 256, std::uint8_t{0}); }, 0x80, false},
      {"all 0xFF", [](std::uint8_t*) {}, 0x00, true},
      {"255 zeros and one 0x01", [](std::uint8_t* b) { std::fill(b, b + 256, 0); b[100] = 1; }, 0xFF, false},
      {"one byte not 0xFF", [](std::uint8_t* b) { b[255] = 0xFE; }, 0x01, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = std::make_unique<FirmwareImage>();
    // A fresh image reads as all 0xFF here, which is why the case that fills nothing expects
    // all_ff.
    c.fill(image->bytes.data() + 512);
    const DataBlockFrame frame = build_block_frame(*image, 512);
    // The checksum brings the 257-byte sum to zero modulo 256: 0 through 255 sums to 32640, 0x80
    // modulo 256, so the checksum is 0x100 - 0x80 = 0x80, and a lone 0x01 gives 0xFF.
    EXPECT_EQ(frame.bytes[256], c.checksum);
    EXPECT_EQ(frame.all_ff, c.all_ff);
    EXPECT_TRUE(std::equal(frame.bytes.begin(), frame.bytes.begin() + 256, image->bytes.begin() + 512));
    const unsigned sum = std::accumulate(frame.bytes.begin(), frame.bytes.end(), 0u);
    EXPECT_EQ(sum % 256, 0u) << "all 257 bytes add up to 0";
  }
}

TEST(ControllerFrames, LastWholeBlockOfTheImage) {
  auto image = std::make_unique<FirmwareImage>();
  image->bytes[(kWholeBlocks - 1) * kBlockSize] = 0;
  // One 0 among 255 bytes of 0xFF sums to 65025, 1 modulo 256, so the checksum is 0xFF.
  const DataBlockFrame frame = build_block_frame(*image, static_cast<std::uint32_t>((kWholeBlocks - 1) * kBlockSize));
  EXPECT_FALSE(frame.all_ff);
  EXPECT_EQ(frame.bytes[256], 0xFF);
}

// Lower-case digits decode like upper case, and the G and colon cases show that characters outside
// the hex digits still give a number rather than a failure.
TEST(ControllerFrames, DecodePartNumber) {
  const struct {
    const char* digits;
    std::uint32_t value;
  } cases[] = {
      {"0001E240", 0x0001E240}, {"0001e240", 0x0001E240}, {"G001E240", 0x7001E240},
      {"FFFFFFFF", 0xFFFFFFFF}, {"00000000", 0},          {"0000000:", 0x3A},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, kPartNumberReplySize> reply{};
    reply.fill('Z');  // bytes outside 6..13 are not examined
    for (int i = 0; i < 8; ++i) reply[6 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c.digits[i]);
    EXPECT_EQ(decode_part_number(reply.data()), c.value) << c.digits;
  }
}

// The reply the simulated controller and the fakes send: the loader's
// frame around eight upper-case digits, read back to the same number.
TEST(ControllerFrames, EncodedReplyHasTheLoadersFrameAndDecodesBack) {
  const PartNumberReply reply = encode_part_number_reply(0x00B00417);
  const std::string text(reply.begin() + 3, reply.end() - 1);
  EXPECT_EQ(reply[0], 0x02);
  // The reply has 0xF0 then 0xFF, the reverse of the request frames' order.
  EXPECT_EQ(reply[1], 0xF0);
  EXPECT_EQ(reply[2], 0xFF);
  EXPECT_EQ(text, "00000B00417000000");
  EXPECT_EQ(reply[20], 0x04);
  for (std::uint32_t value : {0u, 1u, 0x0001E240u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xDEADBEEFu}) {
    EXPECT_EQ(decode_part_number(encode_part_number_reply(value).data()), value) << value;
  }
}

}  // namespace
}  // namespace vantrel
