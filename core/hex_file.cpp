#include "core/hex_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/file_path.h"
#include "core/messages.h"
#ifndef _WIN32
#include <unistd.h>
#endif

namespace vantrel {
namespace {

// Why a file of this type cannot be a HEX file; empty for a regular file.
// Only a regular file ends: a device (/dev/zero) never does, and a FIFO or
// socket may block the program until someone writes to it.
std::string not_a_file_reason(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return {};
    case S_IFDIR: return "is a folder, not a HEX file";
    case S_IFCHR:
#ifdef S_IFBLK
    case S_IFBLK:
#endif
      return "is a device, not a HEX file";
#ifdef S_IFIFO
    case S_IFIFO: return "is a FIFO (named pipe), not a HEX file";
#endif
#ifdef S_IFSOCK
    case S_IFSOCK: return "is a socket, not a HEX file";
#endif
    default: return "is not a regular file, not a HEX file";
  }
}

}  // namespace

std::FILE* open_hex_file(const std::string& path, std::string* reason) {
  const auto refuse = [&](std::string why) -> std::FILE* {
    if (reason) *reason = std::move(why);
    return nullptr;
  };
  // Look before opening, so that a device or FIFO is never opened at all...
#ifdef _WIN32
  // ...through the wide calls, as the name is UTF-8 text. The system's stat
  // does not find a folder named with a trailing separator (what a settings
  // file without HEXFileName gives), so that goes first.
  std::string looked_at = path;
  while (looked_at.size() > 1 && (looked_at.back() == '/' || looked_at.back() == '\\') &&
         looked_at[looked_at.size() - 2] != ':') {
    looked_at.pop_back();
  }
  struct _stat64 st {};
  if (::_wstat64(path_from_utf8(looked_at).c_str(), &st) == 0) {
    std::string why = not_a_file_reason(static_cast<unsigned>(st.st_mode));
    if (!why.empty()) return refuse(std::move(why));
  }
  std::FILE* file = open_file_utf8(path, "rb");
  if (!file) return refuse(std::strerror(errno));
  return file;
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    std::string why = not_a_file_reason(static_cast<unsigned>(st.st_mode));
    if (!why.empty()) return refuse(std::move(why));
  }
  // ...and look again at what was opened, in case the name changed hands in
  // between; opening without blocking, so that a FIFO put there meanwhile
  // cannot hold the program up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return refuse(std::strerror(errno));
  std::string why = ::fstat(fd, &st) != 0 ? std::string(std::strerror(errno))
                                          : not_a_file_reason(static_cast<unsigned>(st.st_mode));
  const int flags = why.empty() ? ::fcntl(fd, F_GETFL) : -1;
  if (why.empty() && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) why = std::strerror(errno);
  std::FILE* file = why.empty() ? ::fdopen(fd, "rb") : nullptr;
  if (!file) {
    if (why.empty()) why = std::strerror(errno);
    ::close(fd);
    return refuse(std::move(why));
  }
  return file;
#endif
}

HexLoadResult load_hex_file(const std::string& path, FirmwareImage& image, std::uint32_t& part_number) {
  std::string reason;
  std::FILE* file = open_hex_file(path, &reason);
  if (!file) return HexLoadResult::open_failure(std::move(reason));
  HexLoadResult result = load_hex_image(file, image, kImageCapacity, part_number);
  std::fclose(file);
  return result;
}

std::string HexFileMessage::box_text() const { return detail.empty() ? headline : headline + "\n\n" + detail; }

std::string HexFileMessage::line_text() const { return detail.empty() ? headline : headline + ": " + detail; }

HexFileMessage hex_file_message(const std::string& path, const HexLoadResult& result) {
  if (!result.opened) {
    // The window's message text, with the path in place of its %s.
    const std::string_view format = kHexOpenFailedFormat;
    const std::size_t at = format.find("%s");
    return {std::string(format.substr(0, at)) + path + std::string(format.substr(at + 2)), result.reason};
  }
  std::string detail = result.line > 0 ? "line " + std::to_string(result.line) + ": " + result.reason : result.reason;
  return {"Failed to load HEX File " + path, std::move(detail)};
}

HexFileMessage hex_no_end_block_message(const std::string& path) {
  return {"The HEX File " + path +
              " fills the whole program memory: it leaves no empty 256-byte block to end the upload with, so it "
              "cannot be uploaded.",
          {}};
}

}  // namespace vantrel
