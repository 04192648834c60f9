/*
 * Helpers shared by the installer's windows, and the application object that runs them. Text
 * enters Win32 through wide, which tries strict UTF-8 first and falls back to the ANSI code page.
 * Message box captions and the help page are both derived from the running executable's path.
 * InitInstance installs an F1 hook for dialog loops on this thread, runs the installer with itself
 * as the ApplicationView through which run_main_window shows the main dialog, and removes the hook
 * afterwards.
 */
#include "ui/win32/Vantrel.h"

#include <shellapi.h>

#include "ui/win32/VantrelDlg.h"

namespace vantrel::ui {

// The executable itself, so the dialog and bitmap resources must be linked into the program.
HINSTANCE resource_module() { return GetModuleHandleA(nullptr); }

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // UTF-8 as the settings reader and the shared behaviour give it; a text
  // that is not (a reason in the system's code page) is read in that page.
  UINT page = CP_UTF8;
  // With MB_ERR_INVALID_CHARS the sizing call returns 0 on any byte sequence that is not valid
  // UTF-8, which selects the code-page fallback.
  int length = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length == 0) {
    page = CP_ACP;
    length = MultiByteToWideChar(page, 0, text.data(), size, nullptr, 0);
  }
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  // The page is settled by now, so the fill call needs no error flag.
  MultiByteToWideChar(page, 0, text.data(), size, result.data(), length);
  return result;
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // The first call measures the UTF-8 length and the second fills the string.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), length, nullptr, nullptr);
  return result;
}

std::wstring program_file_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A result equal to the buffer size means the path may be truncated, so the buffer doubles
    // (260, 520, 1040 characters) until the path fits.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring application_title() {
  const std::wstring path = program_file_path();
  const std::size_t slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind(L'.');
  // "C:\Tools\Setup.v2.exe" gives "Setup.v2"; the dot > 0 test keeps a name such as ".hidden"
  // whole.
  if (dot != std::wstring::npos && dot > 0) name.resize(dot);
  return name.empty() ? std::wstring(L"Vantrel") : name;
}

int warning_box(HWND owner, std::string_view text, UINT buttons) {
  return MessageBoxW(owner, wide(text).c_str(), application_title().c_str(), buttons | MB_ICONEXCLAMATION);
}

std::wstring help_file_path() {
  std::wstring path = program_file_path();
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::size_t dot = path.rfind(L'.');
  // The dot must follow the last slash, so "C:\my.dir\Setup" becomes "C:\my.dir\Setup.html" rather
  // than being cut at the folder's dot.
  if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) path.resize(dot);
  return path + L".html";
}

void launch_help(HWND owner) {
  const std::wstring path = help_file_path();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A missing path or a folder gets the warning without any attempt to open it.
  const bool is_file = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  // ShellExecute reports success with a value above 32.
  if (!is_file ||
      reinterpret_cast<INT_PTR>(ShellExecuteW(owner, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) <= 32) {
    warning_box(owner, kHelpFailedText);
  }
}

INT_PTR dialog_colour(UINT message, WPARAM wparam) {
  switch (message) {
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, RGB(0, 0, 0));
      SetBkColor(dc, RGB(255, 255, 255));
      // A stock brush needs no deletion, so every dialog can return it freely.
      return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
    }
    default:
      return 0;
  }
}

void centre_over_owner(HWND dialog) {
  HWND owner = GetWindow(dialog, GW_OWNER);
  RECT area;
  if (owner == nullptr || !GetWindowRect(owner, &area)) {
    // Without an owner the dialog is centred on the work area, which excludes the taskbar.
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  }
  RECT own;
  GetWindowRect(dialog, &own);
  const int width = own.right - own.left;
  const int height = own.bottom - own.top;
  // For an area from 0 to 1000 and a 400-pixel dialog, x = 0 + (1000 - 400) / 2 = 300.
  const int x = area.left + ((area.right - area.left) - width) / 2;
  const int y = area.top + ((area.bottom - area.top) - height) / 2;
  SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

CVantrelApp::CVantrelApp(PortProvider& ports, Clock& clock, ServiceControl& service, std::string program_dir)
    : ports_(ports), clock_(clock), service_(service), program_dir_(std::move(program_dir)) {}

namespace {

// F1 in any of the program's dialogs opens the help. The dialogs' own
// message loops pass every message through this filter before the dialog
// sees it, so the key is caught wherever the focus is.
LRESULT CALLBACK help_key_filter(int code, WPARAM wparam, LPARAM lparam) {
  const auto* message = reinterpret_cast<const MSG*>(lparam);
  if (code == MSGF_DIALOGBOX && message->message == WM_KEYDOWN && message->wParam == VK_F1 &&
      (message->lParam & (1L << 30)) == 0) {  // not a repeat of a held key
    // GA_ROOT makes the top-level dialog the help's owner even when the focus is in a child
    // control.
    launch_help(GetAncestor(message->hwnd, GA_ROOT));
    // Returning TRUE consumes the key, so the dialog itself never receives F1.
    return TRUE;
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

bool CVantrelApp::InitInstance() {
  // A thread-local WH_MSGFILTER hook needs no module handle; it sees only this thread's modal
  // loops, and MSGF_DIALOGBOX limits the check to dialog boxes.
  HHOOK help_key = SetWindowsHookExA(WH_MSGFILTER, help_key_filter, nullptr, GetCurrentThreadId());
  const bool result = run_installer(*this, program_dir_, service_, hsapi_stood_down);
  // When the hook could not be set, the installer still runs, only without F1 help.
  if (help_key != nullptr) UnhookWindowsHookEx(help_key);
  return result;
}

void CVantrelApp::run_main_window(const InstallConfig& config) {
  CVantrelDlg main_window(ports_, clock_, service_, hsapi_stood_down);
  main_window.set_config(config);
  // Blocks until the main dialog closes; the dialog object lives on this stack frame for the whole
  // time.
  main_window.DoModal();
}

}  // namespace vantrel::ui
