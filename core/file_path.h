// File names as the program keeps them: UTF-8 text on every system.
//
// Settings, command-line arguments and the program's own folder all arrive as
// UTF-8 (see install_config), so a name with "ü" or "µ" must not be handed
// to a narrow system call on Windows, which would read it in the ANSI code
// page. These helpers convert at the file-system boundary; on Linux they pass
// the bytes through unchanged.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel {

// The separator the program joins folder and file names with, and so shows
// in messages: "D:\Vantrel\Data\fw.hex" on Windows, not
// "D:\Vantrel/Data/fw.hex".
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

// std::fopen for a UTF-8 name (the wide call on Windows).
std::FILE* open_file_utf8(const std::string& name, const char* mode);

}  // namespace vantrel
