/*
 * Tests the installation settings reader. SettingsFile parses INI-style text: it matches sections
 * and keys, trims them, strips quotes and limits value length. It picks UTF-8 or the 8-bit code
 * page for the whole file, reads ForceSN as a decimal, and finds the program folder from a command
 * line. load_install_config reads Data/Vantrel.ini under a program folder and resolves the HEX
 * path. Each file test gets its own temporary folder from InstallConfigTest. Paths are compared
 * through same_file, or through joined when the exact spelling matters, so the tests hold whether
 * or not the file system ignores case.
 */
#include "core/install_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>

#include "core/file_path.h"
#include "core/hex_file.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Names joined with the system's separator, as the program shows them
// ("D:\\Vantrel\\Data\\fw.hex" on Windows, never a mixed one).
std::string joined(std::initializer_list<std::string> parts) {
  std::string out;
  // No separator goes before the first part. An empty last part leaves a trailing separator, so
  // {"/x", "data", ""} gives "/x/data/".
  for (const std::string& part : parts) out += (out.empty() ? "" : std::string(1, kPathSeparator)) + part;
  return out;
}

// Whether `path` names the file `expected` names. Where the file system
// ignores case (Windows) a path need not repeat the folder's spelling to
// name it; where it does not, only the spelling on disk names the file.
::testing::AssertionResult same_file(const std::string& path, const fs::path& expected) {
  std::error_code ec;
  // The error_code overload returns false instead of throwing when either path does not exist,
  // which turns into an assertion failure with both names.
  if (fs::equivalent(path, expected, ec)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " does not name " << expected.string();
}

#ifdef _WIN32
// The suffix is appended to the test program's name so the executable_dir test can find the binary
// on disk.
constexpr const char* kProgramSuffix = ".exe";
#else
constexpr const char* kProgramSuffix = "";
#endif

TEST(SettingsFile, ProfileStringRules) {
  const std::string text =
      "\xEF\xBB\xBF; comment line\r\n"
      "[Other]\r\n"
      "HEXFileName=wrong.hex\r\n"
      "[ vantrel ]\r\n"
      "  hexfilename  =  fw.hex  \r\n"
      "HEXFileName=second.hex\r\n"
      "Quoted=\"  spaced value  \"\r\n"
      "Single='x'\r\n"
      "Unbalanced=\"abc\r\n"
      "Empty=\r\n"
      ";Commented=1\r\n"
      "NoEquals\r\n"
      "Long=" + std::string(300, 'x') + "\r\n"
      "[Vantrel]\n"
      "Later=not seen\n";
  // The cases show the rules. The leading byte-order mark is skipped, so the first line reads as a
  // comment. Section names and keys match ignoring case and surrounding blanks. Only the first
  // matching section and the first matching key count. One pair of matching quotes is removed, and
  // an unbalanced quote is kept. Values stop at 258 characters, so a 300-character value comes
  // back cut.
  const SettingsFile file(text);
  const struct {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"Vantrel", "HEXFileName", "fw.hex"},       // first matching key wins, case-insensitive, trimmed
      {"VANTREL", "hexFILEname", "fw.hex"},
      {"Other", "HEXFileName", "wrong.hex"},
      {"Vantrel", "Quoted", "  spaced value  "},  // one pair of quotes removed, inside kept
      {"Vantrel", "Single", "x"},
      {"Vantrel", "Unbalanced", "\"abc"},
      {"Vantrel", "Empty", ""},
      {"Vantrel", "Commented", std::nullopt},
      {"Vantrel", "NoEquals", std::nullopt},
      {"Vantrel", "Later", std::nullopt},         // only the first matching section counts
      {"Missing", "HEXFileName", std::nullopt},
      {"Vantrel", "Long", std::string(258, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(file.value(c.section, c.key), c.value) << c.section << "/" << c.key;
}

// The same settings with every kind of line end: CR LF, LF, a bare CR (old
// editors), and all three in one file.
TEST(SettingsFile, EveryLineEnd) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"CR LF", "[Other]\r\nA=other\r\n[Vantrel]\r\nA=1\r\nB=2\r\n\r\nC=3"},
      {"LF", "[Other]\nA=other\n[Vantrel]\nA=1\nB=2\n\nC=3\n"},
      {"CR", "[Other]\rA=other\r[Vantrel]\rA=1\rB=2\r\rC=3\r"},
      {"mixed", "[Other]\rA=other\n[Vantrel]\r\nA=1\rB=2\n\r\nC=3"},
  };
  // A bare CR, a lone LF and CR LF each end a line, and the blank line before C=3 ends nothing. C
  // therefore stays in [Vantrel] in every case.
  for (const auto& c : cases) {
    const SettingsFile file(c.text);
    EXPECT_EQ(file.value("Vantrel", "A"), "1") << c.name;
    EXPECT_EQ(file.value("Vantrel", "B"), "2") << c.name;
    EXPECT_EQ(file.value("Vantrel", "C"), "3") << c.name;
    EXPECT_EQ(file.value("Other", "A"), "other") << c.name;
  }
}

// A section header needs its closing bracket; a line that only opens one
// neither ends the section nor starts another.
TEST(SettingsFile, SectionHeaderNeedsItsClosingBracket) {
  const SettingsFile file(
      "[Vantrel]\nA=1\n[ stray line\nB=2\n[Other\nC=3\n[Other] trailing words\nD=4\n");
  const struct {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"Vantrel", "A", "1"},
      {"Vantrel", "B", "2"},  // after the stray '[' line, still in [Vantrel]
      {"Vantrel", "C", "3"},
      {"Vantrel", "[Other", std::nullopt},
      {"Other", "C", std::nullopt},  // "[Other" opened no section
      {"Other", "D", "4"},           // text after ']' is ignored
      {"Vantrel", "D", std::nullopt},
  };
  // A line that opens a bracket without closing it has no '=' either, so it is neither a header
  // nor a key, and the section in force goes on.
  for (const auto& c : cases) EXPECT_EQ(file.value(c.section, c.key), c.value) << c.section << "/" << c.key;
}

// Text that is valid UTF-8 stays as it is; anything else is read in the
// system's 8-bit code page and kept as UTF-8 from then on.
TEST(SettingsFile, SectionLinesWithTheirNumbers) {
  const SettingsFile file(
      "[Station]\r\nPresence=port\r\n[slots]\r\n; a comment\r\nA = /dev/ttyUSB0\r\n\r\nB=\"COM7\"\r\n"
      "no equals sign\r\n[Slots]\r\nC=ignored\r\n");
  const std::vector<SettingsLine> lines = file.section_lines("Slots");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].line, 5u);
  EXPECT_TRUE(lines[0].assignment);
  EXPECT_EQ(lines[0].key, "A");
  EXPECT_EQ(lines[0].value, "/dev/ttyUSB0");
  EXPECT_EQ(lines[1].line, 7u);
  EXPECT_EQ(lines[1].value, "COM7");
  EXPECT_EQ(lines[2].line, 8u);
  EXPECT_FALSE(lines[2].assignment);
  EXPECT_EQ(lines[2].key, "no equals sign");
  EXPECT_TRUE(file.section_lines("Missing").empty());
}

TEST(SettingsFile, TextIsKeptAsUtf8) {
  const struct {
    const char* name;
    std::string raw;   // the value's bytes in the file
    std::string utf8;  // what the program keeps
    bool valid_utf8;
  } cases[] = {
      {"ASCII", "4.10", "4.10", true},
      {"UTF-8", "f\xC3\xBCr \xC2\xB5" "C \xE2\x82\xAC \xF0\x9F\x94\xA7", "f\xC3\xBCr \xC2\xB5" "C \xE2\x82\xAC \xF0\x9F\x94\xA7", true},
      {"1252 umlaut and micro", "f\xFCr \xB5" "C", "f\xC3\xBCr \xC2\xB5" "C", false},
      {"1252 euro and quotes", "\x80 \x93x\x94 \x85", "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D \xE2\x80\xA6", false},
      {"1252 undefined byte", "a\x81", "a\xC2\x81", false},
      {"overlong slash", "\xC0\xAF", "\xC3\x80\xC2\xAF", false},
      {"cut-off sequence", "x\xE2\x82", "x\xC3\xA2\xE2\x80\x9A", false},
      {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC", false},
  };
#ifdef _WIN32
  // The expected conversions are the 1252 ones, so a Windows machine with another ANSI code page
  // skips the test.
  if (GetACP() != 1252) GTEST_SKIP() << "the conversion follows the ANSI code page, here " << GetACP();
#endif
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.raw), c.valid_utf8) << c.name;
    const SettingsFile file("[Vantrel]\r\nHexFileVersion=" + c.raw + "\r\n");
    EXPECT_EQ(file.value("Vantrel", "HexFileVersion"), c.utf8) << c.name;
  }
  // A value keeps 258 characters, however many bytes they take.
  const SettingsFile long_value("[Vantrel]\nA=" + std::string(300, '\xB5') + "\n");
  const SettingsFile long_utf8("[Vantrel]\nB=" + std::string(257, 'x') + "\xC3\xBC\xC3\xBC\n");
  EXPECT_EQ(long_value.value("Vantrel", "A"), [] {
    std::string micro;
    for (int i = 0; i < 258; ++i) micro += "\xC2\xB5";
    return micro;
  }());
  EXPECT_EQ(long_utf8.value("Vantrel", "B"), std::string(257, 'x') + "\xC3\xBC");
  // One byte that is not UTF-8 decides for the whole file.
  const SettingsFile mixed("[Vantrel]\nA=f\xC3\xBCr\nB=\xB5\n");
  EXPECT_EQ(mixed.value("Vantrel", "A"), "f\xC3\x83\xC2\xBCr");
  EXPECT_EQ(mixed.value("Vantrel", "B"), "\xC2\xB5");
}

TEST(SettingsFile, ForceSnDecimalReading) {
  const struct {
    const char* text;
    std::uint32_t value;
  } cases[] = {{"123456", 123456}, {"12ab", 12},          {"-1", 4294967295u}, {"+7", 7},
               {"  42", 42},       {"abc", 0},            {"", 0},             {"4294967296", 0},
               {"4294967297", 1},  {"-2147483648", 2147483648u}};
  // The cases show the reading. Leading blanks and a sign are accepted, reading stops at the first
  // non-digit, and the result wraps modulo 2^32. So "-1" gives 4294967295, "4294967296" gives 0,
  // "4294967297" gives 1, and text with no digits gives 0.
  for (const auto& c : cases) EXPECT_EQ(parse_decimal_u32(c.text), c.value) << "'" << c.text << "'";
}

TEST(ProgramDir, FromWindowsCommandLine) {
  const struct {
    const char* command_line;
    const char* dir;
  } cases[] = {
      {"X:\\Setup\\Tool.exe", "X:\\Setup"},
      {"Tool.exe", ""},
      {"\"C:\\Program Files\\Kit\\Tool.exe\" /x", "C:\\Program Files\\Kit"},
      {"C:\\Kit\\Tool.exe C:\\Other\\x", "C:\\Kit"},
      {"C:\\Kit Two\\Tool.exe", "C:"},  // unquoted path ends at its first blank
      {"\"D:\\Unclosed\\Tool.exe", "D:\\Unclosed"},
  };
  // The first token is the program path. A quoted token runs to its closing quote, or to the end
  // if there is none, and an unquoted one runs to its first blank. The folder is the text before
  // the token's last backslash, or empty without one, so "C:\Kit Two\Tool.exe" gives "C:".
  for (const auto& c : cases) EXPECT_EQ(program_dir_from_command_line(c.command_line), c.dir) << c.command_line;
}

class InstallConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name give each test its own folder. remove_all first clears anything
    // a crashed earlier run left behind.
    dir_ = fs::temp_directory_path() / ("vantrel_cfg_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((dir_ / relative).parent_path());
    // Binary mode keeps the bare CR line ends and 8-bit bytes exactly as written.
    std::ofstream(dir_ / relative, std::ios::binary) << text;
  }
  fs::path dir_;
};

TEST_F(InstallConfigTest, ReadsEveryKey) {
  write("Data/Vantrel.ini",
        "[Vantrel]\r\nHEXFileName=fw.hex\r\nHexFileVersion=4.10\r\nHexFileDate=2026-12-01\r\n"
        "InstallButtonDescriptionLine1=Line one\r\nInstallButtonDescriptionLine2=Line two\r\nForceSN=123456\r\n");
  write("Data/fw.hex", ":00000001FF\n");
  // The trailing "/" is dropped, since program_dir comes back as the folder without it.
  const InstallConfig c = load_install_config(dir_.string() + "/");
  EXPECT_EQ(c.program_dir, dir_.string());
  EXPECT_TRUE(same_file(c.ini_path, dir_ / "Data" / "Vantrel.ini"));
  EXPECT_TRUE(c.ini_found);
  EXPECT_EQ(c.hex_file_version, "4.10");
  EXPECT_EQ(c.hex_file_date, "2026-12-01");
  EXPECT_EQ(c.install_line1, "Line one");
  EXPECT_EQ(c.install_line2, "Line two");
  // The HEX name is joined under "data", as the missing-file test shows, and still reaches the
  // file under "Data".
  EXPECT_TRUE(same_file(c.hex_path, dir_ / "Data" / "fw.hex"));  // "data" found as "Data"
  EXPECT_EQ(c.expected_part_number, 123456u);
}

TEST_F(InstallConfigTest, Windows1252FileWithOldMacLineEnds) {
#ifdef _WIN32
  if (GetACP() != 1252) GTEST_SKIP() << "the conversion follows the ANSI code page, here " << GetACP();
#endif
  write("Data/Vantrel.ini",
        "[Vantrel]\rHEXFileName=fw.hex\rHexFileVersion=4.10 \xB5\r"
        "InstallButtonDescriptionLine1=Programm f\xFCr K2000\rForceSN=7\r");
  write("Data/fw.hex", ":00000001FF\n");
  const InstallConfig c = load_install_config(dir_.string());
  EXPECT_EQ(c.hex_file_version, "4.10 \xC2\xB5");
  EXPECT_EQ(c.install_line1, "Programm f\xC3\xBCr K2000");
  EXPECT_TRUE(same_file(c.hex_path, dir_ / "Data" / "fw.hex"));
  EXPECT_EQ(c.expected_part_number, 7u);
}

// Names outside ASCII, in the program's folder and in HEXFileName, reach the
// files they name (on Windows only through the wide calls).
TEST_F(InstallConfigTest, NamesOutsideAsciiReachTheirFiles) {
  // path_from_utf8 turns the UTF-8 bytes into a path, so the folder gets the intended name on
  // every platform.
  const fs::path medium = dir_ / path_from_utf8("Medium \xC3\x9C \xC2\xB5");
  fs::create_directories(medium / "Data");
  std::ofstream(medium / "Data" / "Vantrel.ini", std::ios::binary)
      << "[Vantrel]\nHEXFileName=pr\xC3\xBC" "f.hex\nHexFileVersion=4.10\n";
  std::ofstream(medium / "Data" / path_from_utf8("pr\xC3\xBC" "f.hex"), std::ios::binary)
      << ":0100000042BD\n:00000001FF\n";
  const InstallConfig c = load_install_config(utf8_from_path(medium));
  EXPECT_TRUE(c.ini_found);
  EXPECT_EQ(c.hex_file_version, "4.10");
  auto image = std::make_unique<FirmwareImage>();
  std::uint32_t part_number = 0;
  // The HEX file is opened through c.hex_path, a UTF-8 string, so this load shows that the string
  // reaches the file with the non-ASCII name.
  const HexLoadResult loaded = load_hex_file(c.hex_path, *image, part_number);
  ASSERT_TRUE(loaded.ok) << c.hex_path << ": " << loaded.reason;
  EXPECT_EQ(image->bytes[0], 0x42);
}

TEST_F(InstallConfigTest, MissingFileMeansEveryKeyAbsent) {
  const InstallConfig c = load_install_config(dir_.string());
  EXPECT_FALSE(c.ini_found);
  // Without the file, ini_path still names Data/Vantrel.ini. hex_path becomes the "data" folder
  // plus an empty name, which ends in a separator.
  EXPECT_EQ(c.ini_path, joined({dir_.string(), "Data", "Vantrel.ini"}));
  EXPECT_EQ(c.hex_path, joined({dir_.string(), "data", ""}));  // names a folder, which then fails to open
  EXPECT_EQ(c.hex_file_version, "");
  EXPECT_EQ(c.expected_part_number, 0u);
}

TEST_F(InstallConfigTest, NamesFoundWithoutRegardToCase) {
  // Every name on disk is in capitals, and HEXFileName names a subfolder with a backslash. Both
  // must still resolve to the files.
  write("DATA/VANTREL.INI", "[VANTREL]\nHEXFILENAME=Sub\\FW.HEX\nForceSN=\n");
  write("DATA/SUB/FW.HEX", ":00000001FF\n");
  const InstallConfig c = load_install_config(dir_.string());
  EXPECT_TRUE(c.ini_found);
  EXPECT_TRUE(same_file(c.hex_path, dir_ / "DATA" / "SUB" / "FW.HEX"));
  EXPECT_EQ(c.expected_part_number, 0u) << "empty ForceSN leaves it unforced";
}

TEST_F(InstallConfigTest, ExactSpellingWins) {
  // On a case-sensitive file system these are two files and the "Data" one is chosen. Where case
  // is ignored, the second write replaces the first. Either way the HEX name comes out under
  // "data" as upper.hex, even though that file does not exist.
  write("data/Vantrel.ini", "[Vantrel]\nHEXFileName=lower.hex\n");
  write("Data/Vantrel.ini", "[Vantrel]\nHEXFileName=upper.hex\n");
  write("data/fw.hex", "");
  const InstallConfig c = load_install_config(dir_.string());
  EXPECT_EQ(c.ini_path, joined({dir_.string(), "Data", "Vantrel.ini"}));
  EXPECT_EQ(c.hex_path, joined({dir_.string(), "data", "upper.hex"}));
}

TEST_F(InstallConfigTest, UploadPaceIsFastOnlyWhenAskedFor) {
  const struct {
    const char* line;  // the key's line in [Vantrel]; empty for none
    UploadPace pace;
  } cases[] = {
      {"", UploadPace::Faithful},
      {"UploadPace=fast", UploadPace::Fast},
      {"uploadpace = \"Fast\"", UploadPace::Fast},
      {"UploadPace=faithful", UploadPace::Faithful},
      {"UploadPace=", UploadPace::Faithful},
      {"UploadPace=faster", UploadPace::Faithful},
      {"UploadPace=1", UploadPace::Faithful},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // [Other] also sets fast, so a Fast result can only come from the line under [Vantrel]. The
    // value is compared ignoring case after quotes are removed, and anything else, including an
    // empty value, gives Faithful.
    write("Data/Vantrel.ini", std::string("[Other]\nUploadPace=fast\n[Vantrel]\nHEXFileName=fw.hex\n") + c.line + "\n");
    EXPECT_EQ(load_install_config(dir_.string()).upload_pace, c.pace);
  }
  // A folder with no settings file gives the default pace.
  EXPECT_EQ(load_install_config((dir_ / "nowhere").string()).upload_pace, UploadPace::Faithful);
}

TEST(UploadPaceNames, RoundTripAndRefuseOthers) {
  for (const UploadPace pace : {UploadPace::Faithful, UploadPace::Fast}) {
    EXPECT_EQ(pace_from_name(pace_name(pace)), pace);
  }
  // Names match ignoring case but never with extra blanks, missing letters or extra letters.
  EXPECT_EQ(pace_from_name("FAST"), UploadPace::Fast);
  for (const char* other : {"", "fas", "fast ", "slow", "faithfully"}) {
    EXPECT_EQ(pace_from_name(other), std::nullopt) << other;
  }
}

TEST(ExecutableDir, IsTheFolderOfTheRunningProgram) {
  const fs::path dir = executable_dir();
  EXPECT_TRUE(dir.is_absolute());
  // The folder must be absolute and hold this test's own program, so it is the running binary's
  // folder and not the working directory.
  EXPECT_TRUE(fs::exists(dir / (std::string("install_config_test") + kProgramSuffix)));
}

}  // namespace
}  // namespace vantrel
