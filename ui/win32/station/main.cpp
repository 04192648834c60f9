// VantrelStation.exe: the station window on Windows. Takes the station file
// (also a file dropped on the program) and the options of `vantrel-cli
// station`; without a file, slot or watch it asks for a station file in an
// Open dialog. A bad file is shown in the console's words and nothing starts.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "platform/win32/win32_clock.h"
#include "ui/station/station_run.h"
#include "ui/win32/station/StationWindow.h"

namespace {

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

// The arguments after the program's name, as UTF-8.
std::vector<std::string> arguments() {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; words != nullptr && i < count; ++i) args.push_back(narrow(words[i]));
  if (words != nullptr) LocalFree(words);
  return args;
}

void say(const std::string& text, UINT icon) {
  // Also on the standard error, for a program that started this one from a console.
  std::fprintf(stderr, "%s\n", text.c_str());
  MessageBoxW(nullptr, wide(text).c_str(), wide(vantrel::ui::kStationWindowTitle).c_str(), MB_OK | icon);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_TAB_CLASSES};
  InitCommonControlsEx(&controls);

  vantrel::ui::StationCommandLine command_line;
  if (const auto problem = vantrel::ui::read_station_command_line(arguments(), command_line)) {
    say(problem->text + "\n\n" + vantrel::ui::station_window_usage(), MB_ICONERROR);
    return problem->exit_code;
  }
  if (command_line.help) {
    say(vantrel::ui::station_window_usage(), MB_ICONINFORMATION);
    return 0;
  }
  vantrel::station::StationArguments& args = command_line.arguments;
  const bool watched = std::any_of(args.options.begin(), args.options.end(),
                                   [](const auto& option) { return option.first == "--watch"; });
  if (!args.station_file && args.slot_args.empty() && !watched && command_line.simulate == 0) {
    wchar_t chosen[MAX_PATH] = {};
    OPENFILENAMEW open{};
    open.lStructSize = sizeof open;
    open.lpstrFilter = L"Station files (*.ini)\0*.ini\0All files (*.*)\0*.*\0";
    open.lpstrFile = chosen;
    open.nMaxFile = MAX_PATH;
    open.lpstrTitle = L"Open a station file";
    open.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&open)) return 2;
    args.station_file = narrow(chosen);
  }

  // The loop goes first: the station runs on it, and it pumps the window's messages.
  const std::unique_ptr<vantrel::MainLoop> loop = vantrel::make_main_loop();
  vantrel::TickCountClock clock;
  vantrel::ui::CStationWindow window(instance);
  if (!window.Create()) {
    say("error: the window could not be made", MB_ICONERROR);
    return 1;
  }
  vantrel::station::SetupProblem problem;
  const std::unique_ptr<vantrel::ui::StationRun> run =
      vantrel::ui::StationRun::start(command_line, *loop, window, clock, &problem);
  if (!run) {
    DestroyWindow(window.hwnd());
    say(problem.text, MB_ICONERROR);
    return problem.exit_code;
  }
  vantrel::ui::StationPresenter& presenter = run->presenter();
  window.set_presenter(&presenter);
  window.set_on_destroyed([&loop] { loop->quit(); });
  window.Show();
  // The session ending (or Ctrl-C where it was started) stops the station as the close box would, without asking.
  loop->run([&presenter] { presenter.stop_now(); });
  return run->station().record_broken() ? 3 : run->station().cancelled_any() ? 8 : 0;
}
