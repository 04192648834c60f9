// The station window on native Win32 (user32, gdi32, comctl32): a tile per
// slot, each a child window drawn with GDI in a grid that follows the
// window's size, the header (image, operator, totals) and the footer
// (record, typed line, the last message, the focused tile's details) as
// static controls. It draws what the presenter
// (ui/station/station_presenter.h) describes and forwards the keys and the
// mouse; it decides nothing.
//
// Each tile's window text is what the tile shows, a line each (name, state,
// port, result, reason, progress, serial, counts), so that a screen reader
// (and a test) reads the tiles as the operator sees them.
//
// Both its boxes, the PIN and a Yes/No question, are dialog boxes of its own
// (station.rc). While one is open, the window lends the box's idle time to
// the program's main loop (WM_ENTERIDLE, platform/win32/win32_main_loop.h),
// so that the other slots go on uploading until the operator answers.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui/station/station_presenter.h"

namespace vantrel::ui {

inline constexpr const wchar_t* kStationWindowClass = L"VantrelStationWindow";
inline constexpr const wchar_t* kStationTileClass = L"VantrelStationTile";

class CStationWindow final : public StationWindowView {
 public:
  explicit CStationWindow(HINSTANCE instance);
  ~CStationWindow() override;
  CStationWindow(const CStationWindow&) = delete;
  CStationWindow& operator=(const CStationWindow&) = delete;

  // Makes the window, hidden; false when the system refuses.
  bool Create();
  // Shows it at nine tenths of the screen's work area, the first tile focused.
  void Show();
  HWND hwnd() const { return hwnd_; }
  // The presenter the keys go to, once the station runs.
  void set_presenter(StationPresenter* presenter) { presenter_ = presenter; }
  // Called once the window has gone (the program's loop ends).
  void set_on_destroyed(std::function<void()> on_destroyed) { on_destroyed_ = std::move(on_destroyed); }

  // StationWindowView.
  void show_tile(std::size_t index, const StationTile& tile) override;
  void show_header(const StationHeader& header) override;
  void show_footer(const StationFooter& footer) override;
  std::optional<std::string> ask_pin(std::string_view prompt) override;
  bool ask_yes_no(std::string_view question) override;
  void play(StationSound sound) override;
  void close_window() override;

 private:
  struct Tile {
    HWND hwnd = nullptr;
    StationTile tile;
    std::wstring details;  // the tooltip's text
  };

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK TileProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT on_tile_message(std::size_t index, UINT message, WPARAM wparam, LPARAM lparam);
  // A key down (virtual-key code) and a character, with tile `focused` (-1: none).
  bool key_down(WPARAM key, int focused);
  void character(wchar_t c);
  void focus_tile(std::size_t index);
  void relayout();
  void paint_tile(std::size_t index, HDC dc);
  HFONT font(int pixels, bool bold);
  HWND add_static(DWORD style, int pixels, bool bold);

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  HWND tooltip_ = nullptr;
  HWND image_ = nullptr;
  HWND people_ = nullptr;
  HWND totals_ = nullptr;
  HWND details_ = nullptr;
  HWND record_ = nullptr;
  HWND typed_ = nullptr;
  HWND message_ = nullptr;
  bool record_broken_ = false;
  HBRUSH banner_brush_ = nullptr;
  std::vector<Tile> tiles_;
  std::size_t columns_ = 1;
  int focused_ = -1;
  bool closing_ = false;
  wchar_t high_surrogate_ = 0;  // the first half of a character typed in two
  std::map<std::pair<int, bool>, HFONT> fonts_;
  StationPresenter* presenter_ = nullptr;
  std::function<void()> on_destroyed_;
};

}  // namespace vantrel::ui
