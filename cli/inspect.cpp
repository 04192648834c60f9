// vantrel-cli inspect: what the installer would load, one "key: value" line each.
#include <QCryptographicHash>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/options.h"
#include "core/hex_image.h"
#include "core/install_config.h"

namespace vantrel::cli {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

int inspect(const std::vector<std::string>& args) {
  Options options(args);
  const std::string program_dir = options.take("--program-dir").value_or(executable_dir());
  const auto hex_override = options.take("--hex");
  const auto image_out = options.take("--image-out");
  if (options.help()) {
    std::fputs(usage().c_str(), stdout);
    return kExitOk;
  }
  if (!options.finish()) return kExitUsage;

  const InstallConfig config = load_install_config(program_dir);
  const std::string hex_path = hex_override.value_or(config.hex_path);

  auto image = std::make_unique<FirmwareImage>();
  std::uint32_t part_number = config.expected_part_number;
  const HexLoadResult loaded = load_hex_file(hex_path, *image, part_number);
  if (!loaded) {
    std::fprintf(stderr, "error: %s\n", describe_failure(hex_path, loaded).c_str());
    return kExitLoadFailed;
  }
  find_upload_extent(*image);

  const char* origin = config.expected_part_number != 0 ? "forced by settings"
                       : part_number != 0               ? "from HEX file"
                                                        : "not set";
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(image->bytes.data(), image->extent), QCryptographicHash::Sha256);

  std::printf("settings: %s\n", config.ini_found ? config.ini_path.c_str() : "(not found)");
  std::printf("hex file: %s\n", hex_path.c_str());
  std::printf("version: %s\n", config.hex_file_version.c_str());
  std::printf("date: %s\n", config.hex_file_date.c_str());
  std::printf("line 1: %s\n", config.install_line1.c_str());
  std::printf("line 2: %s\n", config.install_line2.c_str());
  std::printf("part number: %" PRIu32 " (0x%08" PRIX32 ") %s\n", part_number, part_number, origin);
  std::printf("extent: %" PRIu32 " (%" PRIu32 " blocks)\n", image->extent,
              image->extent / static_cast<std::uint32_t>(kBlockSize));
  std::printf("image sha256: %s\n", digest.toHex().constData());
  std::printf("not sent: %zu\n", count_unsent_bytes(*image));

  if (image_out) {
    File out(std::fopen(image_out->c_str(), "wb"));
    if (!out || std::fwrite(image->bytes.data(), 1, image->bytes.size(), out.get()) != image->bytes.size() ||
        std::fflush(out.get()) != 0) {
      std::fprintf(stderr, "error: cannot write %s\n", image_out->c_str());
      return kExitUnexpected;
    }
  }
  return kExitOk;
}

}  // namespace vantrel::cli
