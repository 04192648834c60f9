// Holds res/vantrel.rc, which the Windows build compiles, against the
// dialog description that the Qt front end draws from (ui/dialog_templates.h).
// A small reader of just the dialog blocks this project writes: a template
// line (NAME DIALOG or DIALOGEX x, y, width, height), STYLE, EXSTYLE,
// CAPTION, FONT, and one control a line between BEGIN and END. Numbers are
// resolved through res/resource.h. Anything else inside a dialog block is
// reported, so that a new kind of line is taught here rather than skipped.
#include "ui/dialog_templates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vantrel::ui {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Strips spaces, tabs and carriage returns from both ends. read_text keeps CR bytes and getline
// leaves them on each line, so CR LF files compare the same as LF ones.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// Flags as a sorted list, so that their order in the script does not count.
std::vector<std::string> flags(std::string_view style) {
  // Splits on '|', trims each part, drops empty parts and sorts. For example,
  // "WS_VISIBLE|WS_CHILD" and "WS_CHILD | WS_VISIBLE" both give {WS_CHILD, WS_VISIBLE}. An empty
  // style gives an empty list. "NOT WS_VISIBLE" stays one entry, because only bars split.
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= style.size()) {
    const std::size_t bar = style.find('|', start);
    // When no bar is left, npos as the length takes the rest of the text, so the last flag is
    // kept.
    const std::string part = trim(style.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (!part.empty()) out.push_back(part);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Puts the sorted flags back into one " | " string so a difference prints readably. An empty list
// joins to "", so an absent style equals an empty described one.
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& item : list) out += (out.empty() ? "" : " | ") + item;
  return out;
}

// The comma-separated arguments of a line; quoted texts keep their commas
// and lose their quotes ("" inside a text is one quote).
std::vector<std::string> arguments(std::string_view line) {
  // For example, `"A, ""b""", IDOK, 7` gives ["A, "b"", "IDOK", "7"]. A quoted argument is kept
  // untrimmed, and any unquoted characters in the same argument are dropped.
  std::vector<std::string> out;
  std::string current;
  std::string text;  // what the quotes held, spaces and all
  bool quoted = false;
  bool was_quoted = false;
  auto finish = [&] {
    out.push_back(was_quoted ? text : trim(current));
    current.clear();
    text.clear();
    was_quoted = false;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      // Inside quotes a doubled quote stands for one quote character. The second quote is skipped
      // so it does not end the text.
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        text += '"';
        ++i;
      } else {
        quoted = !quoted;
        was_quoted = true;
      }
    } else if (quoted) {
      text += c;
    } else if (c == ',') {
      finish();
    } else {
      current += c;
    }
  }
  // The last argument has no comma after it, so it is pushed here. An empty line therefore yields
  // one empty argument, not none.
  finish();
  return out;
}

struct Symbols {
  // Seeded with the three names that need no #define; read_symbols adds the header's names and may
  // override these.
  std::map<std::string, int> values{{"IDOK", kIdOk}, {"IDCANCEL", kIdCancel}, {"IDC_STATIC", kIdStatic}};

  // Names are looked up first. Otherwise stoi with base 0 accepts decimal, 0x hex and leading-zero
  // octal, and `used` must cover the whole text, so "12abc" is rejected. A stoi failure is
  // swallowed so that every bad name gets the same message.
  int resolve(const std::string& name) const {
    if (const auto found = values.find(name); found != values.end()) return found->second;
    try {
      std::size_t used = 0;
      const int value = std::stoi(name, &used, 0);
      if (used == name.size()) return value;
    } catch (const std::exception&) {
    }
    throw std::runtime_error("unknown number \"" + name + "\"");
  }
};

// Only lines whose first word is exactly "#define" and that have a third word are taken. The value
// is parsed with base 0, and a non-numeric value throws out of this function. A later define of
// the same name replaces an earlier one.
Symbols read_symbols(const std::string& header) {
  Symbols symbols;
  std::istringstream lines(header);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string hash, name, value;
    if (words >> hash >> name >> value && hash == "#define") symbols.values[name] = std::stoi(value, nullptr, 0);
  }
  return symbols;
}

// Styles are kept as raw text and only normalised through flags when compared.
struct ScriptControl {
  int id = 0;
  ControlKind kind = ControlKind::kLText;
  std::string text;
  DialogRect rect;
  std::string style;
  std::string ex_style;
};

// The template's x and y are read but not kept; only its width and height are compared.
struct ScriptDialog {
  int id = 0;
  std::string caption;
  std::string font_family;
  int font_points = 0;
  int width = 0;
  int height = 0;
  std::string style;
  std::string ex_style;
  std::vector<ScriptControl> controls;
};

// Takes four consecutive arguments starting at `first` as x, y, width, height, each through stoi.
// Fewer than first + 4 arguments throws.
DialogRect rect_at(const std::vector<std::string>& args, std::size_t first) {
  if (args.size() < first + 4) throw std::runtime_error("too few numbers for a rectangle");
  return {std::stoi(args[first]), std::stoi(args[first + 1]), std::stoi(args[first + 2]), std::stoi(args[first + 3])};
}

// Trailing style arguments are optional in the script; a missing one reads as "", which matches an
// empty described style.
std::string arg_or_empty(const std::vector<std::string>& args, std::size_t i) {
  return i < args.size() ? args[i] : std::string();
}

// The CONTROL statement names its class explicitly, while the keyword statements imply their kind
// and put the id first or after a text. Each unknown form throws, so the reader never guesses.
ScriptControl read_control(const std::string& keyword, const std::vector<std::string>& args, const Symbols& symbols) {
  ScriptControl c;
  if (keyword == "CONTROL") {  // text, id, class, style, x, y, width, height [, ex_style]
    if (args.size() < 8) throw std::runtime_error("CONTROL needs 8 arguments");
    c.text = args[0];
    c.id = symbols.resolve(args[1]);
    // Only the picture button class and the progress bar class are accepted; any other class
    // throws, as the unknown-lines test expects.
    if (args[2] == kPictureButtonClass) {
      c.kind = ControlKind::kPictureButton;
    } else if (args[2] == "msctls_progress32") {
      c.kind = ControlKind::kProgressBar;
    } else {
      throw std::runtime_error("CONTROL of unknown class \"" + args[2] + "\"");
    }
    c.style = args[3];
    c.rect = rect_at(args, 4);
    c.ex_style = arg_or_empty(args, 8);
    return c;
  }
  static const std::map<std::string, ControlKind> with_text{{"PUSHBUTTON", ControlKind::kPushButton},
                                                            {"DEFPUSHBUTTON", ControlKind::kDefPushButton},
                                                            {"LTEXT", ControlKind::kLText}};
  static const std::map<std::string, ControlKind> without_text{{"EDITTEXT", ControlKind::kEditText},
                                                               {"COMBOBOX", ControlKind::kComboBox}};
  // Index of the id: 1 when a text comes first. For example, PUSHBUTTON "Cancel", IDCANCEL, 7, 20,
  // 50, 14 has its id at 1, rectangle at 2 to 5 and optional style at 6.
  std::size_t first = 0;
  if (const auto found = with_text.find(keyword); found != with_text.end()) {
    c.kind = found->second;  // text, id, x, y, width, height [, style [, ex_style]]
    c.text = args.at(0);
    first = 1;
  } else if (const auto bare = without_text.find(keyword); bare != without_text.end()) {
    c.kind = bare->second;  // id, x, y, width, height [, style [, ex_style]]
  } else {
    throw std::runtime_error("unknown control statement \"" + keyword + "\"");
  }
  // at throws std::out_of_range when the id is missing; read_dialogs wraps that with the line.
  c.id = symbols.resolve(args.at(first));
  c.rect = rect_at(args, first + 1);
  c.style = arg_or_empty(args, first + 5);
  c.ex_style = arg_or_empty(args, first + 6);
  return c;
}

// The dialog blocks of a resource script, by template number.
std::map<int, ScriptDialog> read_dialogs(const std::string& script, const Symbols& symbols) {
  // Runs a small state machine. Outside a block, every line but a template line is skipped, so
  // other resources pass unread. Inside a block, header lines come until BEGIN, then one control a
  // line until END.
  std::map<int, ScriptDialog> dialogs;
  std::istringstream lines(script);
  std::string raw;
  std::optional<ScriptDialog> open;  // the dialog being read
  bool in_body = false;
  int line_number = 0;
  while (std::getline(lines, raw)) {
    ++line_number;
    const std::string line = trim(raw);
    try {
      // Only lines that start with // are taken as comments; a comment after code stays part of
      // the line.
      if (line.empty() || line.rfind("//", 0) == 0) continue;
      std::istringstream words(line);
      std::string first, second;
      words >> first >> second;
      if (!open) {
        // A template line is "<name> DIALOG|DIALOGEX x, y, width, height": the first word is the
        // template's number or name.
        if (second == "DIALOG" || second == "DIALOGEX") {
          std::string rest;
          // getline takes the remainder after the keyword, which holds the four numbers.
          std::getline(words, rest);
          const auto args = arguments(rest);
          if (args.size() != 4) throw std::runtime_error("a template needs x, y, width, height");
          open = ScriptDialog{};
          open->id = symbols.resolve(first);
          open->width = std::stoi(args[2]);
          open->height = std::stoi(args[3]);
        }
        continue;
      }
      // The line without its keyword, which is the argument text for both header and control
      // lines.
      const std::string rest = trim(std::string_view(line).substr(first.size()));
      if (!in_body) {
        if (first == "STYLE") {
          open->style = rest;
        } else if (first == "EXSTYLE") {
          open->ex_style = rest;
        } else if (first == "CAPTION") {
          open->caption = arguments(rest).at(0);
        } else if (first == "FONT") {
          const auto args = arguments(rest);
          open->font_points = std::stoi(args.at(0));
          open->font_family = args.at(1);
        } else if (first == "BEGIN") {
          in_body = true;
        } else {
          throw std::runtime_error("unknown template line");
        }
      } else if (first == "END") {
        // Dialogs are keyed by resolved number; a second block with the same number replaces the
        // first.
        dialogs[open->id] = *open;
        open.reset();
        in_body = false;
      } else {
        open->controls.push_back(read_control(first, arguments(rest), symbols));
      }
    } catch (const std::exception& e) {
      // Every error, including out_of_range from at and stoi's exceptions, becomes one
      // runtime_error carrying the line number and text. The error tests check for that type.
      throw std::runtime_error("vantrel.rc line " + std::to_string(line_number) + " \"" + line + "\": " + e.what());
    }
  }
  // A block still open at the end of the script is an error rather than a silently lost dialog.
  if (open) throw std::runtime_error("vantrel.rc ends inside a dialog block");
  return dialogs;
}

std::string describe(const DialogRect& r) {
  return std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
         std::to_string(r.height);
}

// Every way in which the script's dialogs differ from the description, one
// line each; empty when they agree.
std::vector<std::string> differences(const std::map<int, ScriptDialog>& script) {
  // Reports in a fixed order for each described dialog: caption, font, size, style, extended
  // style, number of controls, then controls by position. The change test relies on this order
  // because it only checks the first line.
  std::vector<std::string> out;
  auto differ = [&out](const std::string& where, const std::string& script_says, const std::string& described) {
    if (script_says != described) {
      out.push_back(where + ": vantrel.rc has \"" + script_says + "\", the description \"" + described + "\"");
    }
  };
  // Script dialogs that have no description show up only through this count line.
  if (script.size() != std::size(kDialogTemplates)) {
    out.push_back("vantrel.rc has " + std::to_string(script.size()) + " dialogs, the description " +
                  std::to_string(std::size(kDialogTemplates)));
  }
  for (const DialogTemplate* described : kDialogTemplates) {
    const std::string where = "dialog " + std::to_string(described->id);
    const auto found = script.find(described->id);
    if (found == script.end()) {
      out.push_back(where + " is missing from vantrel.rc");
      continue;
    }
    const ScriptDialog& d = found->second;
    differ(where + " caption", d.caption, std::string(described->caption));
    differ(where + " font", std::to_string(d.font_points) + " " + d.font_family,
           std::to_string(described->font_points) + " " + std::string(described->font_family));
    differ(where + " size", std::to_string(d.width) + " x " + std::to_string(d.height),
           std::to_string(described->width) + " x " + std::to_string(described->height));
    differ(where + " style", joined(flags(d.style)), joined(flags(described->style)));
    differ(where + " extended style", joined(flags(d.ex_style)), joined(flags(described->ex_style)));
    differ(where + " number of controls", std::to_string(d.controls.size()),
           std::to_string(described->controls.size()));
    // Controls are compared by position up to the shorter list. After a removed control the later
    // pairs also differ, but the count line is reported first.
    const std::size_t both = std::min(d.controls.size(), described->controls.size());
    for (std::size_t i = 0; i < both; ++i) {
      const ScriptControl& s = d.controls[i];
      const ControlTemplate& c = described->controls[i];
      const std::string at = where + " control " + std::to_string(i) + " (\"" + std::string(c.text) + "\")";
      differ(at + " number", std::to_string(s.id), std::to_string(c.id));
      // Kinds are compared as their underlying numbers, since ControlKind has no text form here.
      differ(at + " kind", std::to_string(static_cast<int>(s.kind)), std::to_string(static_cast<int>(c.kind)));
      differ(at + " text", s.text, std::string(c.text));
      differ(at + " rectangle", describe(s.rect), describe(c.rect));
      differ(at + " style", joined(flags(s.style)), joined(flags(c.style)));
      differ(at + " extended style", joined(flags(s.ex_style)), joined(flags(c.ex_style)));
    }
  }
  return out;
}

class DialogTemplates : public ::testing::Test {
 protected:
  // Both files are read for each test; a missing file throws and fails that test.
  const std::string script_ = read_text(VANTREL_SOURCE_DIR "/res/vantrel.rc");
  const Symbols symbols_ = read_symbols(read_text(VANTREL_SOURCE_DIR "/res/resource.h"));

  std::vector<std::string> differences_of(const std::string& script) const {
    return differences(read_dialogs(script, symbols_));
  }
};

TEST_F(DialogTemplates, ResourceScriptAgreesWithTheDescription) {
  const auto found = differences_of(script_);
  // Each difference becomes its own failure so all of them show at once; the final check fails
  // even if the loop found nothing to add.
  for (const std::string& difference : found) ADD_FAILURE() << difference;
  EXPECT_TRUE(found.empty());
}

// The comparison is not blind: each change to the script, of a kind a
// maintainer might make on one side only, is reported with where it is.
TEST_F(DialogTemplates, EachKindOfChangeIsReported) {
  // Each change is applied to a fresh copy of the script, and the first reported difference must
  // contain `reported`.
  struct Change {
    std::string from;
    std::string to;
    std::string reported;  // a part of the one line that reports it
  };
  const std::vector<Change> changes{
      {"CAPTION \"Connect\"", "CAPTION \"Connect \"", "dialog 129 caption"},
      {"FONT 12, \"Times New Roman\"", "FONT 10, \"Times New Roman\"", "dialog 102 font"},
      {"IDD_NOMATCH DIALOG 0, 0, 151, 111", "IDD_NOMATCH DIALOG 0, 0, 151, 112", "dialog 137 size"},
      {"| DS_CENTER |", "|", "dialog 102 style"},
      {"WS_EX_APPWINDOW | WS_EX_STATICEDGE", "WS_EX_STATICEDGE", "dialog 102 extended style"},
      {"\"OK\", IDOK, 67, 65, 50, 14", "\"OK\", IDOK, 67, 65, 50, 15", "dialog 129 control 0 (\"OK\") rectangle"},
      {"\"Date\", IDC_DATE", "\"Date\", IDC_VERSION", "dialog 102 control 5 (\"Date\") number"},
      {"PUSHBUTTON      \"Cancel\"", "DEFPUSHBUTTON   \"Cancel\"", "dialog 102 control 1 (\"Cancel\") kind"},
      {"Select COM Port:", "Select COM port:", "dialog 129 control 2 (\"Select COM Port:\") text"},
      {"ES_AUTOHSCROLL | ES_READONLY\n    EDITTEXT", "ES_AUTOHSCROLL\n    EDITTEXT",
       "dialog 137 control 4 (\"\") style"},
      {"NOT WS_VISIBLE, WS_EX_TRANSPARENT", "NOT WS_VISIBLE", "dialog 102 control 8 (\"Static\") extended style"},
      {"    LTEXT           \"Select COM Port:\", IDC_STATIC, 7, 41, 67, 11\n", "",
       "dialog 129 number of controls"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.from);
    std::string script = script_;
    // Only the first occurrence is replaced, so `from` must be distinctive enough to hit the
    // intended line.
    const std::size_t at = script.find(change.from);
    // If the text is no longer in vantrel.rc the case is stale, and this stops it rather than
    // comparing an unchanged script.
    ASSERT_NE(at, std::string::npos) << "the case no longer matches vantrel.rc";
    script.replace(at, change.from.size(), change.to);
    const auto found = differences_of(script);
    ASSERT_FALSE(found.empty());
    // Because differences are listed in a fixed order, the first line is the one this change
    // should cause.
    EXPECT_NE(found.front().find(change.reported), std::string::npos) << found.front();
  }
}

TEST_F(DialogTemplates, LinesTheReaderDoesNotKnowAreErrors) {
  // Each replacement hits a different rejection: an unknown control statement, an unknown number,
  // an unknown template line, and an unknown CONTROL class twice.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"    LTEXT           \"Select COM Port:\"", "    RTEXT           \"Select COM Port:\""},
           {"IDC_PORT_LIST, 80", "IDC_NO_SUCH_LIST, 80"},
           {"CAPTION \"Connect\"", "MENU IDR_MENU"},
           {"\"msctls_progress32\"", "\"msctls_trackbar32\""},
           // The system's button class under the picture button would take
           // its mouse messages again.
           {"\"VantrelPictureButton\"", "\"Button\""}}) {
    SCOPED_TRACE(from);
    std::string script = script_;
    const std::size_t at = script.find(from);
    ASSERT_NE(at, std::string::npos);
    script.replace(at, from.size(), to);
    EXPECT_THROW(read_dialogs(script, symbols_), std::runtime_error);
  }
}

// The main window's size is the background picture's: the PNG's own header
// says its width and height (big-endian, at bytes 16 and 20).
TEST(MainWindowSize, IsTheBackgroundPicturesSize) {
  const std::string png = read_text(VANTREL_SOURCE_DIR "/res/background.png");
  // Bytes 16 to 23 must exist to read both numbers.
  ASSERT_GE(png.size(), 24U);
  // Reads four bytes most significant first; for example, bytes 00 00 02 80 give 640.
  auto number_at = [&png](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(png[at + i]);
    return static_cast<int>(value);
  };
  EXPECT_EQ(number_at(16), kMainWindowSize.width);
  EXPECT_EQ(number_at(20), kMainWindowSize.height);
}

TEST(DialogTemplateLookup, FindsControlsByNumberAndOccurrence) {
  // The third argument picks among controls that share a number; asking for an occurrence the
  // dialog does not have throws std::out_of_range.
  EXPECT_EQ(control(kConnectDialog, kIdStatic, 1).text, "Select COM Port:");
  EXPECT_EQ(control(kMainDialog, IDC_STATUS).ex_style, "WS_EX_TRANSPARENT");
  EXPECT_FALSE(starts_visible(control(kMainDialog, IDC_DATE)));
  EXPECT_TRUE(starts_visible(control(kMainDialog, IDC_VERSION)));
  EXPECT_TRUE(has_style(control(kMainDialog, IDC_DATE).style, "WS_BORDER"));
  EXPECT_FALSE(has_style(control(kMainDialog, IDC_DATE).style, "WS_VISIBLE"));
  EXPECT_THROW(control(kConnectDialog, kIdStatic, 2), std::out_of_range);
}

}  // namespace
}  // namespace vantrel::ui
