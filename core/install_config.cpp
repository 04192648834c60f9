/*
 * Reads the installation's INI file and turns the keys of its "Vantrel" section into an
 * InstallConfig. The other functions here are the helpers that load_install_config relies on: text
 * trimming, case-insensitive name matching, section parsing, number parsing and path resolution.
 * SettingsFile::read loads the whole file as raw bytes. Each SettingsFile::value call then
 * re-parses that text through section_lines, so nothing is cached between lookups. Separate
 * helpers check UTF-8, convert 8-bit text to UTF-8, and locate the folder of the running
 * executable.
 */
#include "core/install_config.h"

#include "core/file_path.h"
#include "core/hex_image.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantrel {
namespace {

constexpr std::string_view kSection = "Vantrel";

// '\n' is left out because section_lines splits lines before trimming, so a newline can never
// reach trim; parse_decimal_u32 skips it on its own.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The number of bytes of the first `characters` characters of UTF-8 `text`,
// so that a cut never splits a character.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t characters) {
  // Only bytes that start a character are counted, and the loop stops at the first byte of the
  // character after the allowed ones. For "héllo" with 2 characters, the starts are at bytes 0, 1
  // and 3, so it stops at 3 and keeps "hé". A shorter text gives its whole size, and 0 characters
  // gives 0.
  std::size_t bytes = 0;
  for (std::size_t seen = 0; bytes < text.size(); ++bytes) {
    const bool starts_character = (static_cast<unsigned char>(text[bytes]) & 0xC0) != 0x80;
    if (starts_character && seen++ == characters) break;
  }
  return bytes;
}

// A missing file, section or key reads the same as an empty value.
std::string value_or_empty(const SettingsFile& file, std::string_view key) {
  return file.value(kSection, key).value_or(std::string());
}

}  // namespace

// Compares byte by byte with std::tolower, so the two names must have the same byte length.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Only a regular file is opened. A folder, a missing file or a failed open all leave `found` false
// and give an empty SettingsFile. Binary mode keeps CR bytes, and section_lines splits on them
// itself.
SettingsFile SettingsFile::read(const std::string& path, bool* found) {
  std::error_code ec;
  std::ifstream in;
  const std::filesystem::path native = path_from_utf8(path);
  if (std::filesystem::is_regular_file(native, ec)) in.open(native, std::ios::binary);
  if (found) *found = in.is_open();
  if (!in) return SettingsFile();
  std::ostringstream text;
  text << in.rdbuf();
  return SettingsFile(text.str());
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Eight bytes at a time while they are ASCII (most texts are: a record
    // of a million lines is checked line by line).
    std::uint64_t eight = 0;
    // memcpy reads eight bytes without needing alignment, and the mask tests the high bit of each
    // byte; if any is set, the loop drops to the byte-by-byte checks below.
    while (text.size() - i >= 8 && (std::memcpy(&eight, text.data() + i, 8), (eight & 0x8080808080808080u) == 0)) {
      i += 8;
    }
    if (i == text.size()) break;
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The sequence's length, the lead byte's share of the code point, and
    // the smallest code point that needs this length (anything less is an
    // overlong form).
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1Fu;
      least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0Fu;
      least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07u;
      least = 0x10000;
    } else {
      return false;  // a continuation byte, or 0xF8 and above
    }
    // A sequence cut short by the end of the text is invalid.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // This check rejects overlong forms and surrogates. For example, C0 80 decodes to 0, which is
    // below 0x80, and ED A0 80 decodes to 0xD800.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Each byte becomes exactly one code point, so the text never fails to convert. Every table entry
// is below 0x10000, so three UTF-8 bytes are always enough. For example, 0xE9 becomes C3 A9, and
// 0x80 becomes 0x20AC, written as E2 82 AC.
std::string windows1252_to_utf8(std::string_view text) {
  // 0x80-0x9F; the rest of the upper half is Latin-1.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const std::uint32_t code = byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// Text that is already valid UTF-8, including pure ASCII and empty text, comes back unchanged. If
// either Windows conversion reports a length of 0, the Windows-1252 table is used instead, and it
// is the only path on other systems.
std::string settings_text_to_utf8(std::string text) {
  if (is_valid_utf8(text)) return text;
#ifdef _WIN32
  // The system's own reading of 8-bit text: ANSI code page to UTF-16 to UTF-8.
  const int size = static_cast<int>(text.size());
  const int wide_length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (wide_length > 0) {
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), wide_length);
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
    if (length > 0) {
      std::string utf8(static_cast<std::size_t>(length), '\0');
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, utf8.data(), length, nullptr, nullptr);
      return utf8;
    }
  }
#endif
  return windows1252_to_utf8(text);
}

std::vector<SettingsLine> SettingsFile::section_lines(std::string_view section) const {
  std::vector<SettingsLine> lines;
  std::string_view rest = text_;
  // A UTF-8 byte order mark would otherwise become part of the first line.
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  bool in_section = false;
  bool section_seen = false;
  std::size_t number = 0;
  while (!rest.empty()) {
    // A line ends at CR LF, LF or a lone CR.
    const std::size_t end = rest.find_first_of("\r\n");
    std::string_view line = trim(rest.substr(0, end));
    std::size_t next = end == std::string_view::npos ? rest.size() : end + 1;
    if (end != std::string_view::npos && rest[end] == '\r' && next < rest.size() && rest[next] == '\n') ++next;
    rest.remove_prefix(next);
    // Line numbers are 1-based and count every physical line, including blank lines, comments and
    // lines in other sections.
    ++number;
    if (line.empty() || line.front() == ';') continue;
    // A '[' with no ']' is not a header; inside the section it is kept as a key line.
    const std::size_t close = line.front() == '[' ? line.find(']') : std::string_view::npos;
    if (close != std::string_view::npos) {
      // Only the first section whose name matches is read. A later section with the same name is
      // ignored because section_seen stays true, and the next header after the matching section
      // ends the scan.
      if (in_section) break;  // only the first matching section counts
      const std::string_view name = trim(line.substr(1, close - 1));
      in_section = !section_seen && same_name(name, section);
      section_seen = section_seen || in_section;
      continue;
    }
    if (!in_section) continue;
    SettingsLine entry;
    entry.line = number;
    const std::size_t eq = line.find('=');
    // A line with no '=' is still returned, with assignment left false, so callers can see it;
    // value skips it.
    if (eq == std::string_view::npos) {
      entry.key = std::string(line);
      lines.push_back(std::move(entry));
      continue;
    }
    entry.assignment = true;
    entry.key = std::string(trim(line.substr(0, eq)));
    std::string_view v = trim(line.substr(eq + 1));
    // Quotes are stripped only when the same quote character opens and closes the value; a lone
    // quote is kept.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    // Values are cut to kMaxValueLength characters, never in the middle of a UTF-8 character.
    entry.value = std::string(v.substr(0, utf8_prefix_bytes(v, kMaxValueLength)));
    lines.push_back(std::move(entry));
  }
  return lines;
}

// The first assignment to a key wins, and keys are matched regardless of letter case.
std::optional<std::string> SettingsFile::value(std::string_view section, std::string_view key) const {
  for (const SettingsLine& line : section_lines(section)) {
    if (line.assignment && same_name(line.key, key)) return line.value;
  }
  return std::nullopt;
}

// Leading blanks and line feeds are skipped, then an optional sign, then digits up to the first
// non-digit. Input with no digits gives 0. Values wrap modulo 2^32, so "-1" gives 0xFFFFFFFF and
// "12ab" gives 12.
std::uint32_t parse_decimal_u32(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (is_space(text[i]) || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
  }
  return negative ? 0u - value : value;
}

// Each component is kept as written when it exists. Otherwise it takes the first directory entry
// that matches regardless of letter case, and if none matches it is kept as written. For example,
// "Data/Vantrel.ini" can resolve to ".../data/VANTREL.INI".
std::string resolve_path_nocase(const std::string& dir, std::string_view relative) {
  namespace fs = std::filesystem;
  std::string path = dir;
  std::size_t start = 0;
  // The `<=` lets an empty component after a trailing separator, or an empty `relative`, be
  // handled: it adds one separator.
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string part(relative.substr(start, end - start));
    start = end + 1;
    const bool last = end == relative.size();
    if (part.empty()) {
      if (last) path += kPathSeparator;  // a trailing separator names the folder itself
      continue;
    }
    std::string chosen = part;
    std::error_code ec;
    // An empty starting directory is searched as the filesystem root.
    const fs::path base = path.empty() ? fs::path("/") : path_from_utf8(path);
    if (!fs::exists(base / path_from_utf8(part), ec)) {
      for (fs::directory_iterator it(base, ec), stop; !ec && it != stop; it.increment(ec)) {
        const std::string name = utf8_from_path(it->path().filename());
        if (same_name(name, part)) {
          chosen = name;
          break;
        }
      }
    }
    path += kPathSeparator;
    path += chosen;
  }
  return path;
}

InstallConfig load_install_config(const std::string& program_dir) {
  InstallConfig config;
  config.program_dir = program_dir;
  // Trailing separators go, but not the one of a drive's root ("D:\\").
  while (config.program_dir.size() > 1 &&
         (config.program_dir.back() == '/' || config.program_dir.back() == kPathSeparator) &&
         config.program_dir[config.program_dir.size() - 2] != ':') {
    config.program_dir.pop_back();
  }
  config.ini_path = resolve_path_nocase(config.program_dir, "Data/Vantrel.ini");
  const SettingsFile file = SettingsFile::read(config.ini_path, &config.ini_found);

  const std::string force = value_or_empty(file, "ForceSN");
  // When ForceSN is missing or empty, expected_part_number keeps its default.
  if (!force.empty()) config.expected_part_number = parse_decimal_u32(force);
  config.hex_file_version = value_or_empty(file, "HexFileVersion");
  config.hex_file_date = value_or_empty(file, "HexFileDate");
  config.install_line1 = value_or_empty(file, "InstallButtonDescriptionLine1");
  config.install_line2 = value_or_empty(file, "InstallButtonDescriptionLine2");
  // An empty HEXFileName gives "data/", which resolves to the data folder with a trailing
  // separator.
  config.hex_path = resolve_path_nocase(config.program_dir, "data/" + value_or_empty(file, "HEXFileName"));
  // A missing or unrecognised pace name falls back to Faithful.
  config.upload_pace = pace_from_name(value_or_empty(file, "UploadPace")).value_or(UploadPace::Faithful);
  return config;
}

// Takes the first argument, either quoted or up to the first blank, and returns it up to its last
// backslash. For example, "\"C:\\A B\\x.exe\" -v" gives "C:\\A B". An unclosed quote takes the
// rest of the line, and a result with no backslash is empty.
std::string program_dir_from_command_line(std::string_view command_line) {
  std::string_view arg;
  if (!command_line.empty() && command_line.front() == '"') {
    const std::size_t close = command_line.find('"', 1);
    arg = command_line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else {
    arg = command_line.substr(0, command_line.find_first_of(" \t"));
  }
  const std::size_t slash = arg.rfind('\\');
  return slash == std::string_view::npos ? std::string() : std::string(arg.substr(0, slash));
}

std::string executable_dir() {
  namespace fs = std::filesystem;
#ifdef _WIN32
  // The wide call, so that a folder with a name outside the ANSI code page
  // still comes back whole (as UTF-8, like every other name in the program).
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // A result that fills the whole buffer may have been cut short, so the buffer is doubled and
    // the call is tried again.
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  return utf8_from_path(fs::path(buf).parent_path());
#else
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // When /proc/self/exe cannot be read, the current directory is used instead.
  if (ec) return ".";
  return exe.parent_path().string();
#endif
}

// Accepts only decimal digits or a "0x"/"0X" prefix followed by hex digits, with no blanks or
// sign. For example, "0x1F" gives 31. "0x" on its own is read as decimal and refused, and anything
// above 0xFFFFFFFF is refused.
std::optional<std::uint32_t> parse_u32(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const bool valid = hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
    if (!valid) return std::nullopt;
    value = value * (hex ? 16u : 10u) + hex_digit_value(c);
    // The check happens after every digit, so the 64-bit total can never overflow before it is
    // refused.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace vantrel
