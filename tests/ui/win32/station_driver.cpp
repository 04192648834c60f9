// Drives VantrelStation.exe as a line's operator would, from outside the
// program, and checks what the running window shows: a small Win32 program
// run under wine by tests/ui/wine_station_window_test.cpp, which runs the
// simulated boards on Linux behind the session's COM ports.
//
//   station_driver <screenshot dir> run <VantrelStation.exe> <arguments...>
//       slot A (COM5) passes and slot B (COM6) fails: both tiles' texts and
//       colours, the header's totals; a click on B focuses it (its frame,
//       the details); Enter runs B's board again; a double click runs it
//       again and Escape while it uploads asks "Stop the station?"; Yes
//       stops the station, the window closes, the program ends with 8.
//   station_driver <screenshot dir> modal <VantrelStation.exe> <arguments...>
//       the station goes on while a box is open: slot A (COM5) fails and
//       locks while B's (COM6) slow board uploads; a double click on A asks
//       for the PIN, and B's board passes while the PIN box is still open;
//       the PIN (VANTREL_PIN) typed and OK clicked unlock A. Enter runs A's
//       board again and, while it uploads, F9 asks for a new shift; the
//       board's run ends while that question is open; No, then Escape with
//       nothing uploading stops the station, and the program ends with 0.
//   station_driver <screenshot dir> refused <VantrelStation.exe> <arguments...>
//       a bad station file: a message box with the console's words (the
//       text the driver is given in VANTREL_EXPECT_TEXT), OK, the console's
//       exit code (VANTREL_EXPECT_CODE), and no station window.
//
// The texts are read from the running windows (WM_GETTEXT: a tile's window
// text is what it shows, a line each), the colours from the screen. The
// mouse is the system's (SendInput), the keys go to the focused window.
// Each step writes one line "ok ..." or "FAIL ..."; the exit code is the
// number of failed checks.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr DWORD kStepTimeoutMs = 60000;  // milliseconds for a window to appear or change
constexpr DWORD kPollMs = 25;

int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok" : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

std::string text_of(HWND window) {
  wchar_t text[4096] = {};
  SendMessageW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text));
  char narrow[8192] = {};
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, static_cast<int>(sizeof narrow), nullptr, nullptr);
  return narrow;
}

std::string class_of(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, static_cast<int>(sizeof name));
  return name;
}

bool wait_for(const std::function<bool()>& condition, DWORD timeout_ms = kStepTimeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeout_ms;
  while (GetTickCount64() < end) {
    if (condition()) return true;
    Sleep(kPollMs);
  }
  return condition();
}

struct Search {
  DWORD process;
  std::string klass;
  HWND found;
};

BOOL CALLBACK match_window(HWND window, LPARAM data) {
  auto* s = reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != s->process || !IsWindowVisible(window) || class_of(window) != s->klass) return TRUE;
  if (text_of(window) != "Vantrel Station") return TRUE;
  s->found = window;
  return FALSE;
}

// A visible top-level window of the process titled "Vantrel Station", of a class.
HWND find_window(DWORD process, const std::string& klass) {
  Search search{process, klass, nullptr};
  EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

struct Children {
  std::string klass;
  std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND child, LPARAM data) {
  auto* c = reinterpret_cast<Children*>(data);
  if (class_of(child) == c->klass) c->found.push_back(child);
  return TRUE;
}

// The children of a class, in their creation order.
std::vector<HWND> children(HWND parent, const std::string& klass) {
  Children c{klass, {}};
  EnumChildWindows(parent, collect, reinterpret_cast<LPARAM>(&c));
  return c.found;
}

// The message text of a message box: its longest static text.
std::string box_text(HWND box) {
  std::string longest;
  for (HWND s : children(box, "Static")) {
    const std::string t = text_of(s);
    if (t.size() > longest.size()) longest = t;
  }
  return longest;
}

HWND button(HWND box, const std::string& caption) {
  for (HWND b : children(box, "Button")) {
    std::string t = text_of(b);
    t.erase(std::remove(t.begin(), t.end(), '&'), t.end());
    if (t == caption) return b;
  }
  return nullptr;
}

// A key pressed and released where the keyboard's focus is in the process.
void press(DWORD thread, WPARAM key) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(thread, &info) || info.hwndFocus == nullptr) return;
  const UINT scan = MapVirtualKeyA(static_cast<UINT>(key), MAPVK_VK_TO_VSC);
  PostMessageA(info.hwndFocus, WM_KEYDOWN, key, static_cast<LPARAM>(1 | (scan << 16)));
  PostMessageA(info.hwndFocus, WM_KEYUP, key, static_cast<LPARAM>(1 | (scan << 16) | (1u << 30) | (1u << 31)));
}

HWND focus_of(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

// The system's mouse: to the middle of `window`, then `clicks` left clicks.
void click(HWND window, int clicks) {
  RECT r;
  GetWindowRect(window, &r);
  const int x = (r.left + r.right) / 2;
  const int y = (r.top + r.bottom) / 2;
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  INPUT move{};
  move.type = INPUT_MOUSE;
  move.mi.dx = static_cast<LONG>((x * 65535 + width / 2) / (width - 1));
  move.mi.dy = static_cast<LONG>((y * 65535 + height / 2) / (height - 1));
  move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &move, sizeof move);
  Sleep(100);
  for (int i = 0; i < clicks; ++i) {
    INPUT press[2] = {};
    press[0].type = press[1].type = INPUT_MOUSE;
    press[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    press[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, press, sizeof press[0]);
    Sleep(60);
  }
}

// The colour on the screen at (x, y) of a window's top left.
COLORREF pixel(HWND window, int x, int y) {
  POINT at{x, y};
  ClientToScreen(window, &at);
  HDC screen = GetDC(nullptr);
  const COLORREF c = GetPixel(screen, at.x, at.y);
  ReleaseDC(nullptr, screen);
  return c;
}

std::string hex(COLORREF c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
  return text;
}

// A tile's face, away from its text: near its top right corner, inside the
// frames of the focus and of the scan target (3 + 6 + 6 pixels).
COLORREF face_of(HWND tile) {
  RECT r;
  GetClientRect(tile, &r);
  return pixel(tile, r.right - 18, 18);
}

// The focus's black frame lies 3 to 8 pixels in from the tile's edge.
COLORREF frame_of(HWND tile) {
  RECT r;
  GetClientRect(tile, &r);
  return pixel(tile, r.right - 6, 6);
}

// Writes what the screen shows of `window` to a 24-bit BMP file.
bool screenshot(HWND window, const std::string& path) {
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Sleep(300);
  RECT r;
  GetWindowRect(window, &r);
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP picture = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(memory, picture);
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  const DWORD row = static_cast<DWORD>((width * 3 + 3) & ~3);
  const DWORD size = row * static_cast<DWORD>(height);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + size;
  info.bmiHeader.biSizeImage = size;
  bool ok = false;
  if (FILE* out = std::fopen(path.c_str(), "wb")) {
    ok = std::fwrite(&file, sizeof file, 1, out) == 1 &&
         std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 && std::fwrite(bits, 1, size, out) == size;
    ok = std::fclose(out) == 0 && ok;
  }
  SelectObject(memory, previous);
  DeleteObject(picture);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

// Second line of a tile's text: its state's word.
std::string state_of(HWND tile) {
  const std::string t = text_of(tile);
  const std::size_t first = t.find('\n');
  if (first == std::string::npos) return {};
  return t.substr(first + 1, t.find('\n', first + 1) - first - 1);
}

std::string quoted(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = '|';
  }
  return "\"" + text + "\"";
}

struct Program {
  PROCESS_INFORMATION process{};
  bool started = false;

  Program(const std::string& exe, const std::vector<std::string>& args) {
    std::string command = "\"" + exe + "\"";
    for (const std::string& arg : args) command += " \"" + arg + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    started = CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process) != FALSE;
  }
  ~Program() {
    if (!started) return;
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  DWORD exit_code(DWORD timeout_ms) const {
    if (WaitForSingleObject(process.hProcess, timeout_ms) != WAIT_OBJECT_0) return 999;
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return code;
  }
};

// The program's window and its two tiles, once they are there.
struct StationWindows {
  HWND main = nullptr;
  DWORD thread = 0;  // the window's, for keys sent to its focus
  HWND a = nullptr;
  HWND b = nullptr;
};
std::optional<StationWindows> two_tiles(const Program& program) {
  StationWindows w;
  const DWORD id = program.process.dwProcessId;
  check(wait_for([&] { return (w.main = find_window(id, "VantrelStationWindow")) != nullptr; }),
        "the window \"Vantrel Station\" appears");
  if (w.main == nullptr) return std::nullopt;
  w.thread = GetWindowThreadProcessId(w.main, nullptr);
  std::vector<HWND> tiles;
  wait_for([&] { return (tiles = children(w.main, "VantrelStationTile")).size() == 2; });
  check(tiles.size() == 2, "two tiles, one per slot (" + std::to_string(tiles.size()) + ")");
  if (tiles.size() != 2) return std::nullopt;
  w.a = tiles[0];
  w.b = tiles[1];
  return w;
}

void run(const std::string& shots, const Program& program) {
  const std::optional<StationWindows> w = two_tiles(program);
  if (!w) return;
  const auto [main, thread, a, b] = *w;
  const DWORD id = program.process.dwProcessId;

  // Slot A passes, slot B fails: the words, the port, the counts and the colours.
  const bool results = wait_for([&] { return state_of(a) == "PASS" && state_of(b) == "FAIL"; });
  check(results, "A passes and B fails: " + quoted(text_of(a)) + " " + quoted(text_of(b)));
  const std::string ta = text_of(a);
  const std::string tb = text_of(b);
  check(ta.rfind("A\nPASS\nCOM5\nPASS\n", 0) == 0 && has_line(ta, "PASS 1  FAIL 0"),
        "tile A shows its name, PASS, its port, the result and its counts: " + quoted(ta));
  check(tb.rfind("B\nFAIL\nCOM6\nFAIL\n", 0) == 0 && has_line(tb, "PASS 0  FAIL 1") &&
            tb.find("refused") != std::string::npos,
        "tile B shows FAIL with its reason and its counts: " + quoted(tb));
  check(face_of(a) == RGB(0x2E, 0x7D, 0x32), "tile A is green (" + hex(face_of(a)) + ")");
  check(face_of(b) == RGB(0xC6, 0x28, 0x28), "tile B is red (" + hex(face_of(b)) + ")");
  std::string totals;
  for (HWND s : children(main, "Static")) {
    if (text_of(s).find("boards ") != std::string::npos) totals = text_of(s);
  }
  check(totals.rfind("boards 2  PASS 1  FAIL 1  yield 50.0 %", 0) == 0, "the header's totals: " + quoted(totals));
  check(screenshot(main, shots + "\\win32_station_results.bmp"), "screenshot win32_station_results.bmp");

  // A click on B: the focus, its black frame, its details.
  click(b, 1);
  check(wait_for([&] { return focus_of(thread) == b; }, 5000), "a click on tile B gives it the focus");
  Sleep(200);
  check(frame_of(b) == RGB(0, 0, 0) && frame_of(a) != RGB(0, 0, 0),
        "tile B has the black focus frame (" + hex(frame_of(b)) + "), A not (" + hex(frame_of(a)) + ")");
  std::string details;
  for (HWND s : children(main, "Static")) {
    if (text_of(s).rfind("slot ", 0) == 0) details = text_of(s);
  }
  check(details.rfind("slot B on COM6\n", 0) == 0 && details.find("Enter: run again") != std::string::npos,
        "the details pane shows tile B: " + quoted(details));
  check(screenshot(main, shots + "\\win32_station_focus.bmp"), "screenshot win32_station_focus.bmp");

  // Enter on the failed tile runs its board again.
  press(thread, VK_RETURN);
  check(wait_for([&] { return state_of(b).rfind("uploading", 0) == 0; }), "Enter runs B's board again: uploading");
  bool said = false;
  for (HWND s : children(main, "Static")) said = said || text_of(s) == "B: running its board again";
  check(said, "the footer says \"B: running its board again\"");
  const bool failed_again = wait_for([&] { return state_of(b) == "FAIL"; });
  check(failed_again, "B fails again: " + quoted(text_of(b)));

  // A double click is Enter too; Escape while the board uploads asks.
  click(b, 2);
  const bool again = wait_for([&] { return state_of(b).rfind("uploading", 0) == 0; });
  check(again, "a double click on B runs it again: " + quoted(text_of(b)));
  check(screenshot(main, shots + "\\win32_station_uploading.bmp"), "screenshot win32_station_uploading.bmp");
  press(thread, VK_ESCAPE);
  HWND question = nullptr;
  check(wait_for([&] { return (question = find_window(id, "#32770")) != nullptr; }, 10000),
        "Escape while B uploads asks");
  if (question == nullptr) return;
  check(box_text(question) == "Stop the station?", "the question: " + quoted(box_text(question)));
  check(screenshot(question, shots + "\\win32_station_stop.bmp"), "screenshot win32_station_stop.bmp");
  HWND yes = button(question, "Yes");
  check(yes != nullptr, "the question has a Yes button");
  if (yes == nullptr) return;
  click(yes, 1);
  check(wait_for([&] { return !IsWindow(main); }, 20000), "Yes: the station stops and the window closes");
  const DWORD code = program.exit_code(20000);
  check(code == 8, "the program ends with 8, an upload cancelled (" + std::to_string(code) + ")");
}

// The footer's last line for the operator: the static text that starts with `start`.
std::string said(HWND main, const std::string& start) {
  for (HWND s : children(main, "Static")) {
    if (text_of(s).rfind(start, 0) == 0) return text_of(s);
  }
  return {};
}

// Whether `box` is still open: there, and shown.
bool open(HWND box) { return IsWindow(box) && IsWindowVisible(box); }

void modal(const std::string& shots, const Program& program) {
  const std::optional<StationWindows> w = two_tiles(program);
  if (!w) return;
  const auto [main, thread, a, b] = *w;
  const DWORD id = program.process.dwProcessId;

  // A's board fails and locks the slot while B's uploads.
  const bool locked = wait_for([&] { return state_of(a) == "LOCKED"; });
  check(locked, "A's board fails and locks A: " + quoted(text_of(a)));
  check(state_of(b).rfind("uploading", 0) == 0, "B's board uploads meanwhile: " + quoted(text_of(b)));

  // A double click on the locked tile asks for the PIN; B goes on to its PASS
  // while the box waits for the supervisor.
  click(a, 2);
  HWND pin_box = nullptr;
  check(wait_for([&] { return (pin_box = find_window(id, "#32770")) != nullptr; }, 10000),
        "a double click on the locked tile asks for the PIN");
  if (pin_box == nullptr) return;
  check(box_text(pin_box) == "Supervisor PIN to unlock A:", "the PIN box: " + quoted(box_text(pin_box)));
  const std::string b_when_asked = text_of(b);
  check(state_of(b).rfind("uploading", 0) == 0, "B still uploads as the PIN box opens: " + quoted(b_when_asked));
  const bool b_passed = wait_for([&] { return state_of(b) == "PASS" || !open(pin_box); }, 30000) &&
                        state_of(b) == "PASS" && open(pin_box);
  check(b_passed, "B's board passes while the PIN box is open: " + quoted(text_of(b)) + " (it showed " +
                      quoted(b_when_asked) + ")");
  check(screenshot(pin_box, shots + "\\win32_station_pin.bmp"), "screenshot win32_station_pin.bmp");
  check(screenshot(main, shots + "\\win32_station_pin_window.bmp"), "screenshot win32_station_pin_window.bmp");

  // The supervisor types the PIN and clicks OK.
  const std::vector<HWND> edits = children(pin_box, "Edit");
  check(edits.size() == 1, "the PIN box has one field");
  HWND ok = button(pin_box, "OK");
  check(ok != nullptr, "the PIN box has an OK button");
  if (edits.size() != 1 || ok == nullptr) return;
  click(edits[0], 1);
  char pin[64] = {};
  GetEnvironmentVariableA("VANTREL_PIN", pin, sizeof pin);
  for (const char* c = pin; *c != '\0'; ++c) PostMessageA(edits[0], WM_CHAR, static_cast<WPARAM>(*c), 1);
  Sleep(200);
  click(ok, 1);
  check(wait_for([&] { return !open(pin_box); }, 10000), "OK closes the PIN box");
  const bool unlocked_a = wait_for([&] { return state_of(a) == "FAIL"; }, 10000);
  check(unlocked_a, "the PIN unlocks A: " + quoted(text_of(a)));
  const std::string unlocked = said(main, "A: ");
  check(unlocked.rfind("A: unlocked by ", 0) == 0, "the footer says " + quoted(unlocked));
  check(wait_for([&] { return focus_of(thread) == a; }, 5000), "the focus is back on tile A");

  // Enter runs A's board again; F9 while it uploads asks for a new shift, and
  // the run ends while that question is open.
  press(thread, VK_RETURN);
  check(wait_for([&] { return state_of(a).rfind("uploading", 0) == 0; }), "Enter runs A's board again: uploading");
  press(thread, VK_F9);
  HWND question = nullptr;
  check(wait_for([&] { return (question = find_window(id, "#32770")) != nullptr; }, 10000), "F9 asks");
  if (question == nullptr) return;
  check(box_text(question) == "Start a new shift? The counts on screen start again from 0.",
        "the question: " + quoted(box_text(question)));
  const std::string a_when_asked = text_of(a);
  check(state_of(a).rfind("uploading", 0) == 0, "A still uploads as the question opens: " + quoted(a_when_asked));
  const bool a_ended = wait_for([&] { return state_of(a) == "LOCKED" || !open(question); }, 30000) &&
                       state_of(a) == "LOCKED" && open(question);
  check(a_ended, "A's run fails and locks A again while the question is open: " + quoted(text_of(a)) +
                     " (it showed " + quoted(a_when_asked) + ")");
  HWND no = button(question, "No");
  check(no != nullptr, "the question has a No button");
  if (no == nullptr) return;
  click(no, 1);
  check(wait_for([&] { return !open(question); }, 10000), "No closes the question");
  const std::string no_shift = said(main, "no new shift");
  check(no_shift == "no new shift: the counts go on", "the footer says " + quoted(no_shift));

  // Nothing uploads: Escape stops the station without asking.
  press(thread, VK_ESCAPE);
  check(wait_for([&] { return !IsWindow(main); }, 20000), "Escape stops the station and the window closes");
  const DWORD code = program.exit_code(20000);
  check(code == 0, "the program ends with 0, nothing cancelled (" + std::to_string(code) + ")");
}

void refused(const Program& program) {
  const DWORD id = program.process.dwProcessId;
  HWND box = nullptr;
  check(wait_for([&] { return (box = find_window(id, "#32770")) != nullptr; }), "a message box appears");
  if (box == nullptr) return;
  char expect[1024] = {};
  GetEnvironmentVariableA("VANTREL_EXPECT_TEXT", expect, sizeof expect);
  const std::string text = box_text(box);
  check(text == expect, "it says " + quoted(text) + " (want " + quoted(expect) + ")");
  check(find_window(id, "VantrelStationWindow") == nullptr, "no station window");
  HWND ok = button(box, "OK");
  check(ok != nullptr, "the box has an OK button");
  if (ok != nullptr) PostMessageA(ok, BM_CLICK, 0, 0);
  char want[16] = {};
  GetEnvironmentVariableA("VANTREL_EXPECT_CODE", want, sizeof want);
  const DWORD code = program.exit_code(20000);
  check(std::to_string(code) == want, "the program ends with the console's " + std::string(want) + " (" +
                                          std::to_string(code) + ")");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: station_driver <screenshot dir> run|modal|refused <VantrelStation.exe> <arguments...>\n");
    return 100;
  }
  const std::string shots = argv[1];
  const std::string mode = argv[2];
  const Program program(argv[3], std::vector<std::string>(argv + 4, argv + argc));
  check(program.started, std::string("VantrelStation.exe starts (") + argv[3] + ")");
  if (!program.started) return failures;
  if (mode == "run") {
    run(shots, program);
  } else if (mode == "modal") {
    modal(shots, program);
  } else if (mode == "refused") {
    refused(program);
  } else {
    check(false, "a known mode: " + mode);
  }
  return failures;
}
