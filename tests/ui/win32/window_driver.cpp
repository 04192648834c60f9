// Drives Vantrel.exe as a technician would, from outside the program, and
// checks what the running windows show: a small Win32 program run under
// wine by tests/ui/win32/window_test.sh.
//
//   window_driver <Vantrel.exe> <screenshot dir> upload <port>
//       first look (geometry in pixels), Return opens Connect with <port>
//       preselected, Return uploads, message 3 comes, OK ends the program.
//   window_driver <Vantrel.exe> <screenshot dir> mismatch <port> <controller> <software>
//       as upload, with a controller of another part number: the "Invalid
//       Controller Type" dialog shows both numbers, Return closes it and the
//       program ends without message 3.
//   window_driver <Vantrel.exe> <screenshot dir> help-missing
//       F1 with no help page beside the program: "Failed to launch help.";
//       OK closes the box, Escape ends the program.
//   window_driver <Vantrel.exe> <screenshot dir> connect-cancel
//       first look, Return opens Connect, Escape closes it, Escape ends the
//       program.
//   window_driver <Vantrel.exe> <screenshot dir> button
//       the picture button worked with the mouse (class TestHost): the normal,
//       hover (still after 2 s) and pressed looks read back from the screen
//       against the program's own pictures, a press released beside it
//       opens nothing, the process idles with the pointer resting on it,
//       and each of a table of clicks opens Connect once.
//   window_driver <Vantrel.exe> <screenshot dir> resources
//       reads the program file's resources without running it: the three
//       dialog templates, the message texts, the pictures' sizes and colour
//       depths, the icon's images, the manifest and the version.
//
// With VANTREL_HSAPI_LOG set (the call log of tests/ui/win32/hsapi_fake),
// VANTREL_EXPECT_HSAPI says what the outside service must have seen:
//   accepted   101, 107 (0, status word), 109 (0, 0) by the time Connect
//              shows, nothing more while the window is open, and the
//              resume 109 (1, 0) once the program has ended
//   refused    101, 107 (0, status word) and nothing else, ever
//   absent     no call at all (no HSAPI.dll beside the program)
//
// Each step writes a screenshot of the window (BMP, captured from the
// screen) and one line "ok ..." or "FAIL ..."; the exit code is the number
// of failed checks (0: all passed).
#include <windows.h>

#include <commctrl.h>
#include <winver.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/messages.h"

namespace {

constexpr DWORD kStepTimeoutMs = 30000;   // milliseconds for a window to appear or change
constexpr DWORD kUploadTimeoutMs = 120000;  // milliseconds for the whole upload
constexpr DWORD kPollMs = 50;             // milliseconds between looks

int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok" : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

// Asked in UTF-16: the text crosses from the program's process to ours.
std::string text_of(HWND window) {
  wchar_t text[1024] = {};
  SendMessageW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  char narrow[2048] = {};
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, static_cast<int>(sizeof narrow), nullptr, nullptr);
  return narrow;
}

std::string class_of(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, static_cast<int>(sizeof name));
  return name;
}

// Waits until `condition` holds; false after `timeout_ms`.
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
  std::string title;
  HWND found;
};

BOOL CALLBACK match_dialog(HWND window, LPARAM data) {
  auto* s = reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != s->process || !IsWindowVisible(window) || class_of(window) != "#32770") return TRUE;
  if (text_of(window) != s->title) return TRUE;
  s->found = window;
  return FALSE;
}

// A visible top-level dialog of the process with this caption.
HWND find_dialog(DWORD process, const std::string& title) {
  Search search{process, title, nullptr};
  EnumWindows(match_dialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND wait_dialog(DWORD process, const std::string& title, DWORD timeout_ms = kStepTimeoutMs) {
  HWND found = nullptr;
  wait_for([&] { return (found = find_dialog(process, title)) != nullptr; }, timeout_ms);
  return found;
}

BOOL CALLBACK keep_longest_text(HWND child, LPARAM data) {
  auto* best = reinterpret_cast<std::string*>(data);
  if (class_of(child) == "Static") {
    const std::string t = text_of(child);
    if (t.size() > best->size()) *best = t;
  }
  return TRUE;
}

// The message text of a message box: its longest static text.
std::string box_text(HWND box) {
  std::string longest;
  EnumChildWindows(box, keep_longest_text, reinterpret_cast<LPARAM>(&longest));
  return longest;
}

// The text of a drop-down list's selected entry ("" for none).
std::string selected_entry(HWND list) {
  const LRESULT at = SendMessageA(list, CB_GETCURSEL, 0, 0);
  if (at == CB_ERR) return {};
  // Asked in UTF-16: the text crosses from the program's process to ours.
  wchar_t text[256] = {};
  if (SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(at), 0) >= 256) return "?";
  SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(text));
  char narrow[512] = {};
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, static_cast<int>(sizeof narrow), nullptr, nullptr);
  return narrow;
}

// A key pressed and released in a dialog, as the keyboard would deliver it
// to the control that has the focus.
void press(HWND dialog, WPARAM key) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  HWND target = dialog;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) && info.hwndFocus != nullptr &&
      (info.hwndFocus == dialog || IsChild(dialog, info.hwndFocus))) {
    target = info.hwndFocus;
  }
  const UINT scan = MapVirtualKeyA(static_cast<UINT>(key), MAPVK_VK_TO_VSC);
  PostMessageA(target, WM_KEYDOWN, key, static_cast<LPARAM>(1 | (scan << 16)));
  PostMessageA(target, WM_KEYUP, key, static_cast<LPARAM>(1 | (scan << 16) | (1u << 30) | (1u << 31)));
}

// A rectangle in the main window's client coordinates.
RECT client_rect_of(HWND window, HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::string describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top);
}

void check_rect(HWND window, int id, int x, int y, int width, int height, const std::string& name) {
  const RECT r = client_rect_of(window, GetDlgItem(window, id));
  const RECT want{x, y, x + width, y + height};
  check(EqualRect(&r, &want) != FALSE, name + " at " + describe(r) + " (want " + describe(want) + ")");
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
  info.bmiHeader.biHeight = height;  // bottom-up, as BMP files keep it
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
    ok = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
         std::fwrite(bits, 1, size, out) == size;
    ok = std::fclose(out) == 0 && ok;
  }
  SelectObject(memory, previous);
  DeleteObject(picture);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

// The lines of the service's call log so far, joined by ", ".
std::string service_calls() {
  char path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("VANTREL_HSAPI_LOG", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::string calls;
  if (FILE* log = std::fopen(path, "rb")) {
    char line[128];
    while (std::fgets(line, sizeof line, log) != nullptr) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      calls += (calls.empty() ? "" : ", ") + text;
    }
    std::fclose(log);
  }
  return calls;
}

enum class Moment { ConnectShown, WindowOpen, Ended };

// Compares the call log with what VANTREL_EXPECT_HSAPI says for `moment`.
void check_service(Moment moment) {
  char expect[32] = {};
  if (GetEnvironmentVariableA("VANTREL_EXPECT_HSAPI", expect, sizeof expect) == 0) return;
  const std::string mode = expect;
  std::string want;
  if (mode == "accepted") {
    want = "101, 107 0 word, 109 0 0";
    if (moment == Moment::Ended) want += ", 109 1 0";
  } else if (mode == "refused") {
    want = "101, 107 0 word";
  }
  const char* when = moment == Moment::ConnectShown ? "when Connect shows"
                     : moment == Moment::WindowOpen ? "while the window is open"
                                                    : "after the end";
  const std::string calls = service_calls();
  check(calls == want, std::string("HSAPI.dll calls ") + when + ": [" + calls + "] (want [" + want + "])");
}

struct Program {
  PROCESS_INFORMATION process{};
  bool started = false;

  explicit Program(const std::string& exe) {
    std::string command = "\"" + exe + "\"";
    folder = exe.substr(0, exe.find_last_of("\\/") + 1);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    started = CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             folder.empty() ? nullptr : folder.c_str(), &startup, &process) != FALSE;
  }
  ~Program() {
    if (!started) return;
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  bool ended(DWORD timeout_ms) const { return WaitForSingleObject(process.hProcess, timeout_ms) == WAIT_OBJECT_0; }

  std::string folder;  // with its trailing separator
};

// The sample medium's description lines fit the window: the window cuts a
// long line off at its right edge, and the sample should show one whole.
// Measured as the window draws them: Arial 14 points from x = 270.
void check_description_lines_fit(HWND main, const std::string& folder) {
  const std::string ini = folder + "Data\\Vantrel.ini";
  RECT client;
  GetClientRect(main, &client);
  HDC dc = GetDC(main);
  const int height = -MulDiv(140, GetDeviceCaps(dc, LOGPIXELSY), 720);
  HFONT font = CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
  HGDIOBJ previous = SelectObject(dc, font);
  for (const char* key : {"InstallButtonDescriptionLine1", "InstallButtonDescriptionLine2"}) {
    char text[260] = {};
    GetPrivateProfileStringA("Vantrel", key, "", text, sizeof text, ini.c_str());
    SIZE extent{};
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &extent);
    check(text[0] != '\0' && 270 + extent.cx <= client.right,
          std::string("the sample's ") + key + " fits the window (\"" + text + "\" ends at " +
              std::to_string(270 + extent.cx) + " of " + std::to_string(client.right) + ")");
  }
  SelectObject(dc, previous);
  DeleteObject(font);
  ReleaseDC(main, dc);
}

// The first look: 600 x 345 with the picture button and the fields where
// the window moves them; the upload controls hidden.
HWND first_look(const Program& program, const std::string& shots) {
  HWND main = wait_dialog(program.process.dwProcessId, "Kessmark Installer");
  check(main != nullptr, "the main window \"Kessmark Installer\" appears");
  if (main == nullptr) return nullptr;
  RECT outer;
  GetWindowRect(main, &outer);
  check(outer.right - outer.left == 600 && outer.bottom - outer.top == 345,
        "the window is 600 x 345 (" + std::to_string(outer.right - outer.left) + " x " +
            std::to_string(outer.bottom - outer.top) + ")");
  check_rect(main, IDOK, 12, 170, 250, 60, "the picture button");
  check_rect(main, 1002, 415, 48, 154, 23, "the version field");
  check_rect(main, 1003, 415, 91, 154, 23, "the date field");
  check(IsWindowVisible(GetDlgItem(main, IDOK)) && IsWindowVisible(GetDlgItem(main, 1002)),
        "the picture button and the version field are shown");
  check(!IsWindowVisible(GetDlgItem(main, 1003)) && !IsWindowVisible(GetDlgItem(main, 1008)) &&
            !IsWindowVisible(GetDlgItem(main, 1004)) && !IsWindowVisible(GetDlgItem(main, IDCANCEL)),
        "the date, the status line, the progress bar and Cancel are hidden");
  check(!text_of(GetDlgItem(main, 1002)).empty(), "the version field shows \"" + text_of(GetDlgItem(main, 1002)) + "\"");
  check_description_lines_fit(main, program.folder);
  check(screenshot(main, shots + "\\win32_first_look.bmp"), "screenshot of the first look");
  return main;
}

HWND open_connect(const Program& program, HWND main, const std::string& shots) {
  press(main, VK_RETURN);
  HWND connect = wait_dialog(program.process.dwProcessId, "Connect");
  check(connect != nullptr, "Return opens the \"Connect\" dialog");
  if (connect == nullptr) return nullptr;
  check(!IsWindowEnabled(main), "the main window is disabled while Connect is open");
  check(screenshot(connect, shots + "\\win32_connect.bmp"), "screenshot of the Connect dialog");
  check_service(Moment::ConnectShown);
  return connect;
}

int upload(const std::string& exe, const std::string& shots, const std::string& port) {
  Program program(exe);
  check(program.started, "Vantrel.exe starts");
  if (!program.started) return failures;
  const DWORD pid = program.process.dwProcessId;
  HWND main = first_look(program, shots);
  if (main == nullptr) return failures;
  HWND connect = open_connect(program, main, shots);
  if (connect == nullptr) return failures;
  const std::string selected = selected_entry(GetDlgItem(connect, 1010));
  check(selected == port, "the mapped port is preselected (" + selected + ", want " + port + ")");

  press(connect, VK_RETURN);
  check(wait_for([&] { return find_dialog(pid, "Connect") == nullptr; }), "Return closes Connect");
  check(wait_for([&] { return IsWindowVisible(GetDlgItem(main, 1008)) != FALSE; }), "the upload look is shown");
  check(!IsWindowVisible(GetDlgItem(main, IDOK)), "the picture button is hidden during the upload");
  const bool moving = wait_for([&] {
    return SendMessageA(GetDlgItem(main, 1004), PBM_GETPOS, 0, 0) > 0 || find_dialog(pid, "Vantrel") != nullptr;
  });
  check(moving, "the progress bar moves");
  check(screenshot(main, shots + "\\win32_upload_look.bmp"), "screenshot of the upload look");
  std::printf("status line: %s\n", text_of(GetDlgItem(main, 1008)).c_str());

  HWND box = wait_dialog(pid, "Vantrel", kUploadTimeoutMs);
  check(box != nullptr, "a message box with the program's name as caption appears");
  if (box == nullptr) return failures;
  const std::string message = box_text(box);
  check(message == "Program Successfully uploaded to the controler.", "message 3: \"" + message + "\"");
  check(text_of(GetDlgItem(main, 1008)) == "Upload Complete...", "status \"" + text_of(GetDlgItem(main, 1008)) + "\"");
  check(SendMessageA(GetDlgItem(main, 1004), PBM_GETPOS, 0, 0) == 100, "the progress bar is at 100");
  check(screenshot(box, shots + "\\win32_message_3.bmp"), "screenshot of message 3");
  check_service(Moment::WindowOpen);
  press(box, VK_RETURN);
  check(program.ended(kStepTimeoutMs), "OK ends the program");
  check_service(Moment::Ended);
  return failures;
}

int other_controller(const std::string& exe, const std::string& shots, const std::string& port,
                     const std::string& controller, const std::string& software) {
  Program program(exe);
  check(program.started, "Vantrel.exe starts");
  if (!program.started) return failures;
  const DWORD pid = program.process.dwProcessId;
  HWND main = first_look(program, shots);
  if (main == nullptr) return failures;
  HWND connect = open_connect(program, main, shots);
  if (connect == nullptr) return failures;
  check(selected_entry(GetDlgItem(connect, 1010)) == port, "the mapped port is preselected");
  press(connect, VK_RETURN);
  HWND dialog = wait_dialog(pid, "Invalid Controller Type");
  check(dialog != nullptr, "the \"Invalid Controller Type\" dialog appears");
  if (dialog == nullptr) return failures;
  const std::string shown_controller = text_of(GetDlgItem(dialog, 1012));
  const std::string shown_software = text_of(GetDlgItem(dialog, 1013));
  check(shown_controller == controller, "Controller Type=" + shown_controller + " (want " + controller + ")");
  check(shown_software == software, "Software Type=" + shown_software + " (want " + software + ")");
  check(screenshot(dialog, shots + "\\win32_mismatch.bmp"), "screenshot of the mismatch dialog");
  press(dialog, VK_RETURN);
  check(program.ended(kStepTimeoutMs), "closing it ends the program");
  check(find_dialog(pid, "Vantrel") == nullptr, "no message box after a mismatch");
  return failures;
}

int help_missing(const std::string& exe, const std::string& shots) {
  Program program(exe);
  check(program.started, "Vantrel.exe starts");
  if (!program.started) return failures;
  const DWORD pid = program.process.dwProcessId;
  HWND main = first_look(program, shots);
  if (main == nullptr) return failures;
  press(main, VK_F1);
  HWND box = wait_dialog(pid, "Vantrel");
  check(box != nullptr, "F1 brings a message box");
  if (box == nullptr) return failures;
  check(box_text(box) == "Failed to launch help.", "it says \"" + box_text(box) + "\"");
  press(box, VK_RETURN);
  check(wait_for([&] { return find_dialog(pid, "Vantrel") == nullptr && IsWindowEnabled(main); }),
        "OK closes it");
  press(main, VK_ESCAPE);
  check(program.ended(kStepTimeoutMs), "Escape ends the program");
  return failures;
}

int connect_cancel(const std::string& exe, const std::string& shots) {
  Program program(exe);
  check(program.started, "Vantrel.exe starts");
  if (!program.started) return failures;
  const DWORD pid = program.process.dwProcessId;
  HWND main = first_look(program, shots);
  if (main == nullptr) return failures;
  HWND connect = open_connect(program, main, shots);
  if (connect == nullptr) return failures;
  press(connect, VK_ESCAPE);
  check(wait_for([&] { return find_dialog(pid, "Connect") == nullptr; }), "Escape closes Connect");
  check(wait_for([&] { return IsWindowEnabled(main) != FALSE; }) && IsWindowVisible(GetDlgItem(main, IDOK)),
        "the first look is back");
  check_service(Moment::WindowOpen);
  press(main, VK_ESCAPE);
  check(program.ended(kStepTimeoutMs), "Escape ends the program without a question");
  check_service(Moment::Ended);
  return failures;
}

// A bitmap resource's size and colour depth, from its header.
void check_bitmap(HMODULE program, int id, int width, int height) {
  HRSRC found = FindResourceA(program, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2));  // RT_BITMAP
  const auto* header = found != nullptr
                           ? static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(program, found)))
                           : nullptr;
  check(header != nullptr && header->biWidth == width && header->biHeight == height && header->biBitCount == 8 &&
            (header->biClrUsed == 0 || header->biClrUsed == 256),
        "bitmap " + std::to_string(id) + " is " + std::to_string(width) + " x " + std::to_string(height) +
            " with 256 colours" +
            (header != nullptr ? " (" + std::to_string(header->biWidth) + " x " + std::to_string(header->biHeight) +
                                     ", " + std::to_string(header->biBitCount) + " bits)"
                               : " (missing)"));
}

#pragma pack(push, 2)
struct GroupIconEntry {  // one image of an icon group resource
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// Windows draws an icon image by AND-ing its mask onto the screen and
// XOR-ing its colour image over it: every pixel under the mask must be black
// in the colour image, or the icon shows a coloured box around it. Returns
// how many masked pixels are not black (-1 when the image cannot be read).
int masked_pixels_not_black(HMODULE program, WORD image_id) {
  HRSRC found = FindResourceA(program, MAKEINTRESOURCEA(image_id), MAKEINTRESOURCEA(3));  // RT_ICON
  if (found == nullptr) return -1;
  const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(program, found)));
  BITMAPINFOHEADER header;
  std::memcpy(&header, data, sizeof header);
  if (header.biBitCount != 4 || header.biSize != sizeof header) return -1;
  const LONG width = header.biWidth;
  const LONG height = header.biHeight / 2;  // the colour image, then the mask
  const BYTE* palette = data + header.biSize;
  const BYTE* colours = palette + 16 * 4;
  const LONG colour_row = ((width * 4 + 31) / 32) * 4;
  const BYTE* mask = colours + colour_row * height;
  const LONG mask_row = ((width + 31) / 32) * 4;
  int not_black = 0;
  for (LONG y = 0; y < height; ++y) {
    for (LONG x = 0; x < width; ++x) {
      if (((mask[y * mask_row + x / 8] >> (7 - x % 8)) & 1) == 0) continue;
      const BYTE pair = colours[y * colour_row + x / 2];
      const int index = x % 2 == 0 ? pair >> 4 : pair & 0x0F;
      const BYTE* rgb = palette + index * 4;
      if (rgb[0] != 0 || rgb[1] != 0 || rgb[2] != 0) ++not_black;
    }
  }
  return not_black;
}

int resources(const std::string& exe) {
  HMODULE program = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  check(program != nullptr, "the program file's resources can be read");
  if (program == nullptr) return failures;
  for (int id : {102, 129, 137}) {
    check(FindResourceA(program, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5)) != nullptr,  // RT_DIALOG
          "dialog template " + std::to_string(id));
  }
  for (int id = 1; id <= 6; ++id) {
    char text[260] = {};
    LoadStringA(program, static_cast<UINT>(id), text, static_cast<int>(sizeof text));
    const std::string want(vantrel::message_text(static_cast<vantrel::MessageId>(id)));
    check(text == want, "message " + std::to_string(id) + " in the string table: \"" + text + "\"");
  }
  check_bitmap(program, 131, 250, 60);
  check_bitmap(program, 132, 250, 60);
  check_bitmap(program, 133, 250, 60);
  check_bitmap(program, 136, 600, 345);

  HRSRC group = FindResourceA(program, MAKEINTRESOURCEA(128), MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
  std::string images;
  if (group != nullptr) {
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(program, group)));
    const WORD count = *reinterpret_cast<const WORD*>(data + 4);
    for (WORD i = 0; i < count; ++i) {
      GroupIconEntry entry;
      std::memcpy(&entry, data + 6 + i * sizeof(GroupIconEntry), sizeof entry);
      images += (images.empty() ? "" : ", ") + std::to_string(entry.width) + "x" + std::to_string(entry.height) + "x" +
                std::to_string(entry.bits);
      const int not_black = masked_pixels_not_black(program, entry.id);
      check(not_black == 0, "icon 128's " + std::to_string(entry.width) + " x " + std::to_string(entry.height) +
                                " image is black under its mask (" + std::to_string(not_black) +
                                " masked pixels are not)");
    }
  }
  check(images == "32x32x4, 16x16x4", "icon 128 holds 32 x 32 and 16 x 16 images of 16 colours (" + images + ")");
  check(FindResourceA(program, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)) != nullptr,  // RT_MANIFEST
        "the application manifest");
  DWORD ignored = 0;
  check(GetFileVersionInfoSizeA(exe.c_str(), &ignored) > 0, "the version resource");
  FreeLibrary(program);
  return failures;
}

// ---- The picture button under the mouse -------------------------------------

// What the driver asks of the Linux test that runs it in its wine session: a
// line "host N REQUEST" on the output, answered by a file N in
// VANTREL_HOST_DIR ("ok", "ok VALUE" or "failed ..."):
//   move X Y, down, up   the X display's pointer and its left button, moved
//                        and pressed through the X server, so that wine gets
//                        the events of a technician's mouse (SendInput puts
//                        its events straight into wine's queue, past X, and
//                        what wine does with a real pointer resting on a
//                        window would go untested)
//   cpu                  the processor time the system has charged to the
//                        program's process, in milliseconds (wine's
//                        GetProcessTimes for another process misses most of
//                        it: it read 0 ms over rests in which the process
//                        used 13 % of a core)
// Without that folder (on a real Windows), SendInput and GetProcessTimes.
class TestHost {
 public:
  TestHost() {
    char dir[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableA("VANTREL_HOST_DIR", dir, MAX_PATH);
    if (length > 0 && length < MAX_PATH) dir_ = dir;
  }

  void move_to(POINT at) {
    if (dir_.empty()) {
      // The system takes dx * width / 65536: round up so that it lands on `at`.
      const LONG width = GetSystemMetrics(SM_CXSCREEN);
      const LONG height = GetSystemMetrics(SM_CYSCREEN);
      send_input(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, (at.x * 65536 + width - 1) / width,
                 (at.y * 65536 + height - 1) / height);
    } else {
      ask("move " + std::to_string(at.x) + " " + std::to_string(at.y));
    }
  }

  void left(bool down) {
    if (dir_.empty()) {
      send_input(down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP, 0, 0);
    } else {
      ask(down ? "down" : "up");
    }
  }

  // The processor time `process` has used so far (user and kernel), in
  // milliseconds; -1 when it cannot be told.
  double cpu_ms(HANDLE process) {
    if (!dir_.empty()) {
      const std::string value = ask("cpu");
      return value.empty() ? -1 : std::atof(value.c_str());
    }
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return -1;
    const auto ms = [](const FILETIME& t) {
      return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0;
    };
    return ms(kernel) + ms(user);
  }

 private:
  static void send_input(DWORD flags, LONG dx, LONG dy) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof input);
  }

  // The answer's value ("" for none); a failed request is a failed check.
  std::string ask(const std::string& request) {
    const int number = ++asked_;
    std::printf("host %d %s\n", number, request.c_str());
    std::fflush(stdout);
    const std::string answer_file = dir_ + "\\" + std::to_string(number);
    const ULONGLONG end = GetTickCount64() + 10000;
    std::string answer;
    while (answer.empty() && GetTickCount64() < end) {
      if (FILE* in = std::fopen(answer_file.c_str(), "rb")) {
        char text[64] = {};
        const std::size_t got = std::fread(text, 1, sizeof text - 1, in);
        std::fclose(in);
        answer.assign(text, got);
      }
      if (answer.empty()) Sleep(5);
    }
    if (answer == "ok") return {};
    if (answer.rfind("ok ", 0) == 0) return answer.substr(3);
    check(false, "the test carries out \"" + request + "\" (answer \"" + answer + "\")");
    return {};
  }

  std::string dir_;
  int asked_ = 0;
};

constexpr DWORD kSettleMs = 300;  // milliseconds for the program to take an input in

bool pointer_at(POINT want) {
  POINT now{};
  return GetCursorPos(&now) && now.x == want.x && now.y == want.y;
}

// Pixels as 32-bit BGRX, top row first.
using Pixels = std::vector<std::uint32_t>;

Pixels read_dib(HDC source, int x, int y, int width, int height,
                const std::function<void(HDC)>& draw = nullptr) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC memory = CreateCompatibleDC(source);
  HBITMAP picture = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(memory, picture);
  if (draw) {
    draw(memory);
  } else {
    BitBlt(memory, 0, 0, width, height, source, x, y, SRCCOPY);
  }
  GdiFlush();
  Pixels out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const auto* from = static_cast<const std::uint32_t*>(bits);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = from[i] & 0x00FFFFFFu;
  SelectObject(memory, previous);
  DeleteObject(picture);
  DeleteDC(memory);
  return out;
}

// What the screen shows where `window` is.
Pixels screen_pixels(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  HDC screen = GetDC(nullptr);
  Pixels out = read_dib(screen, r.left, r.top, r.right - r.left, r.bottom - r.top);
  ReleaseDC(nullptr, screen);
  return out;
}

// A bitmap resource of the program file as it appears on a screen, drawn
// from the resource's own header, palette and pixels.
Pixels resource_picture(HMODULE program, int id, int width, int height) {
  HRSRC found = FindResourceA(program, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2));  // RT_BITMAP
  const auto* header = found != nullptr
                           ? static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(program, found)))
                           : nullptr;
  if (header == nullptr) return {};
  DWORD colours = 0;  // palette entries
  if (header->biBitCount <= 8) colours = header->biClrUsed != 0 ? header->biClrUsed : 1u << header->biBitCount;
  const auto* bits = reinterpret_cast<const BYTE*>(header) + header->biSize + colours * sizeof(RGBQUAD);
  HDC screen = GetDC(nullptr);
  Pixels out = read_dib(screen, 0, 0, width, height, [&](HDC memory) {
    SetDIBitsToDevice(memory, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                      static_cast<UINT>(height), bits, reinterpret_cast<const BITMAPINFO*>(header), DIB_RGB_COLORS);
  });
  ReleaseDC(nullptr, screen);
  return out;
}

std::size_t pixels_differing(const Pixels& a, const Pixels& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i] ? 1 : 0;
  return n;
}

// The button's three pictures (the disabled look is the normal picture), to
// tell from the screen which one it shows.
struct ButtonLooks {
  struct Look {
    const char* name;
    Pixels pixels;
  };
  std::vector<Look> looks;

  // The look the screen shows in `button`: the picture it matches but for at
  // most 1 % of its pixels; "none" when it matches none.
  std::string on_screen(HWND button) const {
    const Pixels shown = screen_pixels(button);
    std::string best = "none";
    std::size_t fewest = shown.size() / 100 + 1;
    for (const Look& look : looks) {
      const std::size_t differing = pixels_differing(shown, look.pixels);
      if (differing < fewest) {
        fewest = differing;
        best = look.name;
      }
    }
    return best;
  }
};

ButtonLooks load_button_looks(const std::string& exe, int width, int height) {
  ButtonLooks looks;
  HMODULE program = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (program == nullptr) return looks;
  looks.looks = {{"normal", resource_picture(program, 131, width, height)},
                 {"pressed", resource_picture(program, 132, width, height)},
                 {"hover", resource_picture(program, 133, width, height)}};
  FreeLibrary(program);
  return looks;
}

std::string ms_text(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f ms", ms);
  return text;
}

POINT centre_of(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

constexpr DWORD kRestMs = 5000;           // milliseconds the pointer rests for the processor time
constexpr double kRestCpuShare = 0.02;    // of the rest: the spin that was fixed took 4 to 12 %
constexpr DWORD kNothingOpensMs = 1500;   // milliseconds to wait for a dialog that must not come
constexpr DWORD kLookChangeMs = 1500;     // milliseconds for the button to change its look

struct Click {
  const char* name;
  DWORD held_ms;    // between the press and the release
  LONG move_by;     // pixels to the right while held, staying on the button (125 each side of the middle)
};

const Click kClicks[] = {
    {"a short click", 0, 0},
    {"a click held 150 ms", 150, 0},
    {"a long click (1.5 s)", 1500, 0},
    {"a click that moves 80 pixels while held", 400, 80},
};

int button(const std::string& exe, const std::string& shots) {
  Program program(exe);
  check(program.started, "Vantrel.exe starts");
  if (!program.started) return failures;
  const DWORD pid = program.process.dwProcessId;
  HWND main = first_look(program, shots);
  if (main == nullptr) return failures;
  HWND picture_button = GetDlgItem(main, IDOK);
  RECT area;
  GetWindowRect(picture_button, &area);
  const ButtonLooks looks = load_button_looks(exe, area.right - area.left, area.bottom - area.top);
  check(looks.looks.size() == 3 && pixels_differing(looks.looks[0].pixels, looks.looks[1].pixels) > 0 &&
            pixels_differing(looks.looks[0].pixels, looks.looks[2].pixels) > 0 &&
            pixels_differing(looks.looks[1].pixels, looks.looks[2].pixels) > 0,
        "the normal, pressed and hover pictures differ from each other");
  const auto look = [&] { return looks.on_screen(picture_button); };
  // The look the button comes to within a while, or the last one seen: a
  // pointer's leaving is noticed at the system's next look, which wine takes
  // every 0.4 s.
  const auto look_becomes = [&](const std::string& want) {
    std::string now;
    wait_for([&] { return (now = look()) == want; }, kLookChangeMs);
    return now;
  };
  const POINT centre = centre_of(area);
  const POINT away{5, 5};  // beyond the window, which is centred on the screen
  const POINT beside{area.right + 60, area.bottom + 30};  // the window's background

  TestHost host;
  const auto move_pointer = [&host](POINT at) {
    host.move_to(at);
    Sleep(kSettleMs);
  };
  const auto left_button = [&host](bool down) { host.left(down); };

  move_pointer(away);
  check(pointer_at(away), "the pointer goes where the mouse moves it");
  std::string shown = look_becomes("normal");
  check(shown == "normal", "pointer away: the button shows " + shown + " (want normal)");
  check(screenshot(main, shots + "\\win32_button_normal.bmp"), "screenshot of the normal look");

  // The pointer resting on the button: the hover look stays, and the program
  // waits without working. Returns the processor time it used meanwhile.
  const auto rest_on_button = [&](const std::string& when) {
    const double before = host.cpu_ms(program.process.hProcess);
    Sleep(2000);
    std::string now = look();
    check(now == "hover", when + ", 2 s later: the button shows " + now + " (want hover)");
    Sleep(kRestMs - 2000);
    const double used = host.cpu_ms(program.process.hProcess) - before;
    check(before > 0, "the process's processor time can be read (" + ms_text(before) + " since its start)");
    check(used >= 0 && used < kRestCpuShare * kRestMs,
          when + ", resting " + ms_text(kRestMs) + ": the process used " + ms_text(used) +
              " of processor time (want under " + ms_text(kRestCpuShare * kRestMs) + ")");
    now = look();
    check(now == "hover", when + ", " + ms_text(kRestMs) + " later: the button shows " + now + " (want hover)");
    return used;
  };

  move_pointer(centre);
  shown = look_becomes("hover");
  check(shown == "hover", "pointer over it: the button shows " + shown + " (want hover)");
  const double resting_cpu = rest_on_button("the pointer over the button");
  check(screenshot(main, shots + "\\win32_button_hover.bmp"), "screenshot of the hover look");

  left_button(true);
  shown = look_becomes("pressed");
  check(shown == "pressed", "held down: the button shows " + shown + " (want pressed)");
  check(screenshot(main, shots + "\\win32_button_pressed.bmp"), "screenshot of the pressed look");
  move_pointer(beside);
  shown = look();
  check(shown == "pressed", "held down and moved off it: the button shows " + shown + " (want pressed)");
  left_button(false);
  Sleep(kSettleMs);
  check(wait_dialog(pid, "Connect", kNothingOpensMs) == nullptr, "a press released beside the button opens nothing");
  shown = look_becomes("normal");
  check(shown == "normal", "released beside it: the button shows " + shown + " (want normal)");

  move_pointer(centre);
  const double busy_before = host.cpu_ms(program.process.hProcess);
  const double busy = rest_on_button("back over the button after a press");
  std::printf("processor time with the pointer resting on the button: %s, after a press %s (of %s each)\n",
              ms_text(resting_cpu).c_str(), ms_text(busy).c_str(), ms_text(kRestMs).c_str());

  // Each click at another point of the button, so that each begins with a
  // movement over it.
  POINT at{centre.x - 130, centre.y - 10};  // then 90, 50 and 10 pixels left of the middle, and 30 right
  for (const Click& click : kClicks) {
    at = {at.x + 40, centre.y + centre.y - at.y};
    move_pointer(at);
    left_button(true);
    if (click.held_ms > 0) Sleep(click.held_ms);
    if (click.move_by != 0) move_pointer({at.x + click.move_by, at.y});
    left_button(false);
    HWND connect = wait_dialog(pid, "Connect", 10000);
    check(connect != nullptr, std::string(click.name) + " on the button opens \"Connect\"");
    if (connect == nullptr) continue;
    press(connect, VK_ESCAPE);
    check(wait_for([&] { return find_dialog(pid, "Connect") == nullptr && IsWindowEnabled(main); }),
          "Escape closes Connect");
    check(wait_dialog(pid, "Connect", kNothingOpensMs) == nullptr, std::string(click.name) + " opens it once");
  }
  // The measure above means something only if it follows the process: the
  // dialogs opened and closed since then cost it processor time.
  const double busy_after = host.cpu_ms(program.process.hProcess);
  check(busy_after > busy_before + busy, "the processor time read grows with the program's work (" +
                                             ms_text(busy_before + busy) + " after the rest, " +
                                             ms_text(busy_after) + " after the clicks)");
  press(main, VK_ESCAPE);
  check(program.ended(kStepTimeoutMs), "Escape ends the program");
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: window_driver <Vantrel.exe> <screenshot dir> upload <port> | connect-cancel\n");
    return 2;
  }
  const std::string exe = argv[1];
  const std::string shots = argv[2];
  const std::string scenario = argv[3];
  if (scenario == "upload" && argc == 5) return upload(exe, shots, argv[4]);
  if (scenario == "connect-cancel") return connect_cancel(exe, shots);
  if (scenario == "resources") return resources(exe);
  if (scenario == "help-missing") return help_missing(exe, shots);
  if (scenario == "button") return button(exe, shots);
  if (scenario == "mismatch" && argc == 7) return other_controller(exe, shots, argv[4], argv[5], argv[6]);
  std::fprintf(stderr, "window_driver: unknown scenario %s\n", scenario.c_str());
  return 2;
}
