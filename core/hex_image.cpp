#include "core/hex_image.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace vantrel {
namespace {

enum RecordType : std::uint8_t {
  kData = 0x00,
  kEndOfFile = 0x01,
  kExtendedSegmentAddress = 0x02,
  kStartSegmentAddress = 0x03,
  kExtendedLinearAddress = 0x04,
  kStartLinearAddress = 0x05,
};

constexpr std::size_t kMaxRecordBytes = 5 + 255;  // count, address, type, data, checksum

// 0-15 for a hex digit, 0xFF for anything else.
constexpr std::array<std::uint8_t, 256> make_digit_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = 0xFF;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
  return t;
}
constexpr auto kDigit = make_digit_table();

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string describe_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  char buf[16];
  std::snprintf(buf, sizeof buf, "byte 0x%02X", u);
  return buf;
}

std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
  return buf;
}

class Loader {
 public:
  Loader(FirmwareImage& image, std::size_t capacity, std::uint32_t& part_number)
      : image_(image), capacity_(std::min(capacity, kImageCapacity)), part_number_(part_number) {}

  // Handles one line without its line feed. Returns false and fills `error_`
  // when the line is not a well-formed record or its data cannot be stored.
  bool line(std::string_view text) {
    ++line_number_;
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return true;
    if (text.front() != ':') return fail("record does not start with ':'");
    text.remove_prefix(1);

    if (text.size() > 2 * kMaxRecordBytes) return fail("record longer than 255 data bytes");
    std::uint8_t raw[kMaxRecordBytes];
    const std::size_t digits = text.size();
    for (std::size_t i = 0; i + 1 < digits; i += 2) {
      const std::uint8_t hi = kDigit[static_cast<unsigned char>(text[i])];
      const std::uint8_t lo = kDigit[static_cast<unsigned char>(text[i + 1])];
      if ((hi | lo) & 0xF0) {
        const std::size_t bad = (hi & 0xF0) ? i : i + 1;
        return fail("invalid hex digit " + describe_char(text[bad]) + " at column " +
                    std::to_string(bad + 2));
      }
      raw[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    if (digits % 2 != 0) {
      if (kDigit[static_cast<unsigned char>(text[digits - 1])] == 0xFF)
        return fail("invalid hex digit " + describe_char(text[digits - 1]) + " at column " +
                    std::to_string(digits + 1));
      return fail("odd number of hex digits");
    }
    const std::size_t size = digits / 2;
    if (size < 5) return fail("record too short");
    const std::uint8_t count = raw[0];
    if (size != std::size_t{count} + 5)
      return fail("byte count " + std::to_string(count) + " does not match the " +
                  std::to_string(size - 5) + " data bytes on the line");
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum = static_cast<std::uint8_t>(sum + raw[i]);
    if (sum != 0) {
      const auto expected = static_cast<std::uint8_t>(raw[size - 1] - sum);
      return fail("checksum mismatch (record says " + hex2(raw[size - 1]) + ", data gives " +
                  hex2(expected) + ")");
    }

    const std::uint32_t address = std::uint32_t{raw[1]} << 8 | raw[2];
    const std::uint8_t* data = raw + 4;
    switch (raw[3]) {
      case kData:
        return store(address, data, count);
      case kExtendedSegmentAddress:
      case kExtendedLinearAddress: {
        if (count != 2) return fail("address record with " + std::to_string(count) + " data bytes instead of 2");
        const std::uint32_t value = std::uint32_t{data[0]} << 8 | data[1];
        base_ = raw[3] == kExtendedLinearAddress ? value << 16 : value << 4;
        return true;
      }
      case kEndOfFile:  // reading goes on to the physical end of the file
      case kStartSegmentAddress:
      case kStartLinearAddress:
        return true;
      default:
        return fail("unknown record type " + hex2(raw[3]));
    }
  }

  // A line too long to keep, and longer than any record even without its
  // trailing blanks: the verdict line() would give it.
  bool long_line(bool starts_with_colon) {
    ++line_number_;
    return fail(starts_with_colon ? "record longer than 255 data bytes" : "record does not start with ':'");
  }

  HexLoadResult result() const {
    return error_.empty() ? HexLoadResult{} : HexLoadResult::failure(line_number_, error_);
  }

 private:
  bool store(std::uint32_t address, const std::uint8_t* data, std::uint8_t count) {
    if (address == 0 && count == 6 && part_number_ == 0) {
      part_number_ = std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                     std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24;
    }
    // A record that runs past the end of its 64 KiB segment continues into the next.
    const std::uint64_t first = std::uint64_t{base_} + address;
    const std::uint64_t end = first + count;
    if (end > capacity_) {
      const std::uint64_t fits = first < capacity_ ? capacity_ - first : 0;
      // fits is below capacity_, a size_t, so it narrows safely on 32-bit systems.
      std::memcpy(image_.bytes.data() + first, data, static_cast<std::size_t>(fits));  // bytes already stored stay
      char buf[96];
      std::snprintf(buf, sizeof buf, "data at address 0x%llX lies beyond the image (%zu bytes)",
                    static_cast<unsigned long long>(first + fits), capacity_);
      return fail(buf);
    }
    std::memcpy(image_.bytes.data() + first, data, count);
    return true;
  }

  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  FirmwareImage& image_;
  std::size_t capacity_;
  std::uint32_t& part_number_;
  std::uint32_t base_ = 0;
  std::size_t line_number_ = 0;
  std::string error_;
};


// Cuts a stream of HEX text into lines for the Loader, with bounded memory
// whatever the input: a line is kept only up to kLineKeep characters, which
// is more than any record can have after its trailing blanks are cut; of the
// rest it remembers only whether it was all blanks. Bytes 0x1A (a DOS end
// of file) and NUL at the very end of the file are dropped, as older tools
// leave them after the last record; anywhere else they are read like any
// other byte.
class LineSplitter {
 public:
  explicit LineSplitter(Loader& loader) : loader_(loader) { line_.reserve(kLineKeep); }

  // False once a line has failed; the rest is not read.
  bool feed(std::string_view chunk) {
    for (const char c : chunk) {
      if (c == kDosEof || c == '\0') {
        if (held_.size() < kLineKeep) held_.push_back(c);
        ++held_count_;
        continue;
      }
      if (held_count_ > 0 && !release_held()) return false;
      if (c == '\n') {
        if (!end_line()) return false;
      } else {
        add(c);
      }
    }
    return true;
  }

  // The last line, which has no line feed; the held bytes are the file's end.
  bool finish() {
    held_.clear();
    held_count_ = 0;
    return line_.empty() && !overflow_ ? true : end_line();
  }

 private:
  static constexpr std::size_t kLineKeep = 2 * kMaxRecordBytes + 64;  // characters kept of one line
  static constexpr char kDosEof = '\x1A';

  void add(char c) {
    if (line_.size() < kLineKeep) {
      line_.push_back(c);
    } else {
      overflow_ = true;
      overflow_blank_ = overflow_blank_ && is_blank(c);
    }
  }

  bool release_held() {
    for (const char h : held_) add(h);
    if (held_count_ > held_.size()) {
      overflow_ = true;
      overflow_blank_ = false;
    }
    held_.clear();
    held_count_ = 0;
    return true;
  }

  bool end_line() {
    bool ok = true;
    if (overflow_ && !overflow_blank_) {
      // Longer than any record even without its trailing blanks: the same
      // verdict the loader gives a long line, without keeping it.
      ok = loader_.long_line(line_.front() == ':');
    } else {
      ok = loader_.line(line_);
    }
    line_.clear();
    overflow_ = false;
    overflow_blank_ = true;
    return ok;
  }

  Loader& loader_;
  std::string line_;
  bool overflow_ = false;       // the line went on past kLineKeep characters...
  bool overflow_blank_ = true;  // ...with nothing but blanks there
  std::string held_;            // 0x1A / NUL bytes not yet known to be the file's end (the first kLineKeep)
  std::size_t held_count_ = 0;  // how many there are in all
};

}  // namespace

HexLoadResult load_hex_text(std::string_view text, FirmwareImage& image, std::size_t capacity,
                            std::uint32_t& part_number) {
  image.bytes.fill(0xFF);
  Loader loader(image, capacity, part_number);
  LineSplitter lines(loader);
  if (lines.feed(text)) lines.finish();
  return loader.result();
}

HexLoadResult load_hex_image(std::FILE* file, FirmwareImage& image, std::size_t capacity,
                             std::uint32_t& part_number) {
  image.bytes.fill(0xFF);
  Loader loader(image, capacity, part_number);
  LineSplitter lines(loader);
  constexpr std::size_t kChunk = 1 << 16;  // bytes read at a time
  auto buffer = std::make_unique<char[]>(kChunk);
  bool going = true;
  std::size_t n = 0;
  while (going && (n = std::fread(buffer.get(), 1, kChunk, file)) > 0) going = lines.feed({buffer.get(), n});
  if (going && std::ferror(file)) {
    image.bytes.fill(0xFF);
    return HexLoadResult::failure(0, "read error");
  }
  if (going) lines.finish();
  return loader.result();
}

void find_upload_extent(FirmwareImage& image) {
  for (std::size_t s = 0; s + kBlockSize <= kImageCapacity; s += kBlockSize) {
    const auto* block = image.bytes.data() + s;
    if (std::all_of(block, block + kBlockSize, [](std::uint8_t b) { return b == 0xFF; })) {
      image.extent = static_cast<std::uint32_t>(s + kBlockSize);
      return;
    }
  }
}

std::size_t count_unsent_bytes(const FirmwareImage& image) {
  return static_cast<std::size_t>(
      std::count_if(image.bytes.begin() + image.extent, image.bytes.end(),
                    [](std::uint8_t b) { return b != 0xFF; }));
}

}  // namespace vantrel
