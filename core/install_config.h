// Installation configuration: the settings file Data/Vantrel.ini beside the
// program, section [Vantrel].
//
// The settings reader behaves like the classic profile-string reader of the
// installer's first platform: section and key names compare without regard
// to case, the first matching section and key win, blanks around keys and
// values are trimmed, one pair of surrounding matching quotes is removed,
// lines starting with ';' are comments, and a value keeps at most 258
// characters. A missing or unreadable file simply means every key is absent.
// Lines end with CR LF, LF or a bare CR (files from old editors). A section
// header is '[' name ']' (anything after the ']' is ignored); a line that
// opens a bracket and never closes it is an ordinary line.
//
// Text: the program keeps every text as UTF-8. Settings files are written by
// hand in whatever editor the medium's author had, so a file that is not
// valid UTF-8 is taken to be in the system's 8-bit code page and converted:
// Windows-1252 on Linux, the ANSI code page on Windows (as the first
// platform's profile reader reads it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/upload_pace.h"

namespace vantrel {

inline constexpr std::size_t kMaxValueLength = 258;  // characters (not bytes) kept of a value

// Whether two names are the same without regard to ASCII case: setting
// names, and the names a setting's value may take.
bool same_name(std::string_view a, std::string_view b);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Text in Windows-1252 as UTF-8. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control characters
// of the same number, as the first platform's conversion does.
std::string windows1252_to_utf8(std::string_view text);

// The text of a settings file as UTF-8: unchanged when it is valid UTF-8,
// otherwise converted from the system's 8-bit code page (Windows-1252; on
// Windows the ANSI code page).
std::string settings_text_to_utf8(std::string text);

// A line of a settings section: `key=value`, or a line without '=' (kept
// whole in `key`, for a reader that wants to refuse it).
struct SettingsLine {
  std::size_t line = 0;  // 1 for the file's first line
  bool assignment = false;
  std::string key;
  std::string value;  // trimmed, one pair of quotes removed, at most kMaxValueLength characters
};

// The parsed text of a settings file.
class SettingsFile {
 public:
  SettingsFile() = default;
  // `text` as read from the file; kept as UTF-8 (see settings_text_to_utf8).
  explicit SettingsFile(std::string text) : text_(settings_text_to_utf8(std::move(text))) {}

  // Reads a file; a missing or unreadable file gives an empty one.
  static SettingsFile read(const std::string& path, bool* found = nullptr);

  // The value of `key` in `section`, or nothing when either is absent.
  std::optional<std::string> value(std::string_view section, std::string_view key) const;
  // Every line of the first section named `section`, in order (blank lines
  // and comments left out).
  std::vector<SettingsLine> section_lines(std::string_view section) const;

 private:
  std::string text_;
};

// Decimal reading of a ForceSN value: leading white space skipped, optional
// sign, digits up to the first other character, accumulated modulo 2^32; a
// minus sign negates in two's complement. No digits give 0.
std::uint32_t parse_decimal_u32(std::string_view text);

// "123" or "0x7B" as an unsigned 32-bit number, as options and the station
// file take numbers; nothing for anything else or a value beyond 32 bits.
std::optional<std::uint32_t> parse_u32(const std::string& text);

struct InstallConfig {
  std::string program_dir;       // no trailing separator
  std::string ini_path;          // program_dir/Data/Vantrel.ini
  bool ini_found = false;        // whether the settings file could be read
  std::string hex_file_version;  // key HexFileVersion
  std::string hex_file_date;     // key HexFileDate
  std::string install_line1;     // key InstallButtonDescriptionLine1
  std::string install_line2;     // key InstallButtonDescriptionLine2
  std::string hex_path;          // program_dir/data/<HEXFileName>
  // Part number forced by key ForceSN; 0 means not forced.
  std::uint32_t expected_part_number = 0;
  // Key UploadPace: "fast" (in any case) asks for the fast pace; absent or
  // anything else keeps the faithful one, so existing media behave as before.
  UploadPace upload_pace = UploadPace::Faithful;
};

// Reads the settings of the installation whose program lies in `program_dir`.
// The Data folder, the settings file and each folder of the HEX file name are
// found without regard to case (the exact spelling wins where it exists); a
// backslash in HEXFileName separates folders.
InstallConfig load_install_config(const std::string& program_dir);

// The program directory from a Windows-style command line: the first
// argument (a quoted one may contain blanks), cut before its last backslash.
std::string program_dir_from_command_line(std::string_view command_line);

// The folder that holds the running executable file, without a trailing
// separator.
std::string executable_dir();

// Looks up `relative` (components separated by '/' or '\\') below `dir`, each
// component matched without regard to case when the exact spelling does not
// exist. Components that cannot be found are kept as written.
std::string resolve_path_nocase(const std::string& dir, std::string_view relative);

}  // namespace vantrel
