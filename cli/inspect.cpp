// vantrel-cli inspect: what the installer would load, one "key: value" line each.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "core/sha256.h"
#include "core/file_path.h"
#include "core/installation.h"

namespace vantrel::cli {
namespace {

// Deleter for File, so an opened output stream is closed on every return from inspect.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

int inspect(const std::vector<std::string>& args) {
  CommandLine command_line;
  std::optional<std::string> program_dir_option, hex_override, image_out;
  command_line.app().add_option("--program-dir", program_dir_option);
  command_line.app().add_option("--hex", hex_override);
  command_line.app().add_option("--image-out", image_out);
  if (const auto end = command_line.parse(args)) return *end;
  // Without --program-dir, the installation is looked for beside the executable.
  const std::string program_dir = program_dir_option.value_or(executable_dir());

  const Installation installation = load_installation(program_dir, hex_override);
  // A failed load prints the hex file's message and ends with kExitLoadFailed before anything
  // reaches stdout.
  if (!installation.load) {
    std::fprintf(stderr, "error: %s\n", hex_file_message(installation.hex_path, installation.load).line_text().c_str());
    return kExitLoadFailed;
  }
  const InstallConfig& config = installation.config;
  const FirmwareImage* image = installation.image.get();
  const std::uint32_t part_number = installation.expected_part_number;
  const std::string& hex_path = installation.hex_path;
  const char* origin = installation.part_number_origin();
  // The digest covers only the first image->extent bytes, while --image-out writes the whole bytes
  // buffer.
  const std::string digest = sha256_hex(image->bytes.data(), image->extent);

  std::printf("settings: %s\n", config.ini_found ? config.ini_path.c_str() : "(not found)");
  std::printf("hex file: %s\n", hex_path.c_str());
  std::printf("version: %s\n", config.hex_file_version.c_str());
  std::printf("date: %s\n", config.hex_file_date.c_str());
  std::printf("line 1: %s\n", config.install_line1.c_str());
  std::printf("line 2: %s\n", config.install_line2.c_str());
  // The part number is printed in decimal and as eight hex digits, followed by the text saying
  // where it came from.
  std::printf("part number: %" PRIu32 " (0x%08" PRIX32 ") %s\n", part_number, part_number, origin);
  // Blocks are the extent divided by kBlockSize, rounded down: an extent of 1000 with a block size
  // of 256 shows 3.
  std::printf("extent: %" PRIu32 " (%" PRIu32 " blocks)\n", image->extent,
              image->extent / static_cast<std::uint32_t>(kBlockSize));
  std::printf("image sha256: %s\n", digest.c_str());
  std::printf("not sent: %zu\n", count_unsent_bytes(*image));

  if (image_out) {
    File out(open_file_utf8(*image_out, "wb"));
    // Writing fails when the file does not open, when fewer bytes than the buffer holds are
    // written, or when the flush fails; each case ends with kExitUnexpected.
    if (!out || std::fwrite(image->bytes.data(), 1, image->bytes.size(), out.get()) != image->bytes.size() ||
        std::fflush(out.get()) != 0) {
      std::fprintf(stderr, "error: cannot write %s\n", image_out->c_str());
      return kExitUnexpected;
    }
  }
  return kExitOk;
}

}  // namespace vantrel::cli
