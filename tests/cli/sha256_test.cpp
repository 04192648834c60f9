// The SHA-256 that `vantrel-cli inspect` prints: published test vectors, and
// every length around the 64-byte block and its padding edges.
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <QCryptographicHash>
#endif

namespace vantrel::cli {
namespace {

// Hashes the string's bytes as they are, with no terminator, and returns the hex digest that the
// cases compare against.
std::string sha256_of(const std::string& text) {
  return sha256_hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(Sha256, PublishedVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: padding needs a second block
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // Traced by input size, since the million-byte input would be unreadable in a failure message.
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(sha256_of(c.input), c.digest);
  }
}

#ifndef _WIN32
TEST(Sha256, AgreesWithQtForEveryLengthAroundTheBlockEdges) {
  std::vector<std::uint8_t> data;
  // Each pass hashes `data` at its current size and then adds one byte, so sizes 0 through 300 are
  // covered, crossing the padding edges of the first five blocks.
  for (std::size_t size = 0; size <= 300; ++size) {
    const QByteArray expected =
        QCryptographicHash::hash(QByteArrayView(data.data(), static_cast<qsizetype>(data.size())),
                                 QCryptographicHash::Sha256)
            .toHex();
    ASSERT_EQ(sha256_hex(data.data(), data.size()), expected.toStdString()) << size << " bytes";
    // Truncated to a byte, size * 37 + 11 gives bytes that change from one position to the next;
    // size 7, for example, adds 270 mod 256 = 14.
    data.push_back(static_cast<std::uint8_t>(size * 37 + 11));
  }
}
#endif

}  // namespace
}  // namespace vantrel::cli
