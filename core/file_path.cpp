/*
 * Converts UTF-8 strings to and from filesystem paths byte for byte through char8_t strings, and
 * opens a UTF-8 name with _wfopen on Windows or fopen elsewhere.
 */
#include "core/file_path.h"

namespace vantrel {

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_from_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::FILE* open_file_utf8(const std::string& name, const char* mode) {
#ifdef _WIN32
  // The mode is widened one char at a time, which keeps ASCII mode letters such as "rb" intact.
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return ::_wfopen(path_from_utf8(name).c_str(), wide_mode.c_str());
#else
  return std::fopen(name.c_str(), mode);
#endif
}

}  // namespace vantrel
