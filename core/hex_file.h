// Opening an installation's HEX file, and the words for what went wrong with
// it. The loader itself (core/hex_image.h) reads an already open file.
#pragma once

#include <cstdio>
#include <string>

#include "core/hex_image.h"

namespace vantrel {

// Opens a HEX file for reading in binary mode. Only a regular file is
// accepted: a folder, device, FIFO or socket is refused at once, without
// waiting for a writer and without reading from it. Returns null, with the
// reason in `reason` (the system's, or what the name is instead of a file),
// when it cannot be opened or is not a file.
std::FILE* open_hex_file(const std::string& path, std::string* reason);

// Opens, loads and closes a HEX file. An open failure has `opened` false,
// line 0 and the reason why.
HexLoadResult load_hex_file(const std::string& path, FirmwareImage& image, std::uint32_t& part_number);

// What went wrong with an installation's HEX file, in the one wording that
// the window and the CLI both show: a headline, and the system's reason or
// the line and what is wrong with it.
struct HexFileMessage {
  std::string headline;
  std::string detail;  // may be empty

  // For a message box: the headline, a blank line, the detail.
  std::string box_text() const;
  // For one line of output: "headline: detail".
  std::string line_text() const;
};

// For a file that failed to open ("Failed to open HEX File <path>", the
// system's reason) or to load ("Failed to load HEX File <path>",
// "line N: <reason>").
HexFileMessage hex_file_message(const std::string& path, const HexLoadResult& result);
// For an image that fills the whole program memory: no all-0xFF block can
// end the upload.
HexFileMessage hex_no_end_block_message(const std::string& path);

}  // namespace vantrel
