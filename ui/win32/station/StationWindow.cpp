/*
 * Drives the station's top-level Win32 window. It holds a header of three static lines, a grid of
 * owner-drawn tile windows (one per index the presenter has shown) and a footer with the focused
 * tile's details, the record, the typed line and a message. The presenter pushes content through
 * show_tile, show_header and show_footer and asks through ask_pin and ask_yes_no. The window feeds
 * back a one-second tick, mapped keys, typed characters and stop requests through `presenter_`.
 * Both window classes find this object through GWLP_USERDATA set at WM_NCCREATE, and relayout
 * places everything again on resize, on a new tile and on a banner change.
 */
#include "ui/win32/station/StationWindow.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/win32/win32_main_loop.h"
#include "ui/win32/station/station_resource.h"

namespace vantrel::ui {
namespace {

constexpr int kMargin = 6;    // pixels around the window's parts
constexpr int kSpacing = 4;   // pixels between tiles and rows
constexpr int kHeaderPx = 16;  // text heights in pixels
constexpr int kDetailsPx = 12;
constexpr int kFooterPx = 14;
constexpr int kBannerPx = 18;
constexpr UINT_PTR kTickTimer = 1;  // the header's second
// Tile i gets id 1000 + i; TileProc subtracts this to find the index.
constexpr int kFirstTileId = 1000;  // a tile's control id: this and its index
const wchar_t* const kFontFace = L"Tahoma";

// Asks for the length first, then converts. Empty input returns early, since a zero-length call to
// MultiByteToWideChar fails.
std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

COLORREF colour(const Rgb& rgb) { return RGB(rgb.r, rgb.g, rgb.b); }

// Uses the stock DC_BRUSH, whose colour SetDCBrushColor sets, so no brush is created or deleted;
// empty boxes draw nothing.
void fill(HDC dc, const TileBox& box, COLORREF c) {
  if (box.empty()) return;
  const RECT r{box.x, box.y, box.x + box.width, box.y + box.height};
  SetDCBrushColor(dc, c);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

// `over` laid on `under` at `alpha` of 255: the progress bar's trough.
COLORREF blend(const Rgb& under, const Rgb& over, int alpha) {
  // For example, alpha 0x50 (80) with `under` 0 and `over` 255 gives (0 * 175 + 255 * 80) / 255 =
  // 80.
  const auto mix = [alpha](int a, int b) { return (a * (255 - alpha) + b * alpha) / 255; };
  return RGB(mix(under.r, over.r), mix(under.g, over.g), mix(under.b, over.b));
}

// What a tile shows, a line each: its window text.
std::wstring tile_text(const StationTile& tile) {
  // Appended piece by piece: gcc 12 sees a false overlap in "\n" + a temporary.
  std::string text = tile.name;
  // Name, state, port and counts are always lines. Result, reason and serial appear only when
  // non-empty, and progress only when 0 or more: 42 becomes "42 %".
  const auto add = [&text](const std::string& line) {
    text += '\n';
    text += line;
  };
  add(tile.state);
  add(tile.port);
  if (!tile.result.empty()) add(tile.result);
  if (!tile.reason.empty()) add(tile.reason);
  if (tile.progress >= 0) add(std::to_string(tile.progress) + " %");
  if (!tile.serial.empty()) add(tile.serial);
  add(tile.counts);
  return wide(text);
}

// The PIN box's state, from ask_pin() to its dialog procedure and back.
struct PinBox {
  std::wstring prompt;
  // Stays nullopt when the box is cancelled; OK stores the text, possibly empty.
  std::optional<std::string> pin;
};

INT_PTR CALLBACK pin_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      const auto* box = reinterpret_cast<PinBox*>(lparam);
      SetDlgItemTextW(dialog, IDC_PIN_PROMPT, box->prompt.c_str());
      SetWindowTextW(dialog, wide(kStationWindowTitle).c_str());
      SetFocus(GetDlgItem(dialog, IDC_PIN_EDIT));
      return FALSE;  // the focus is set
    }
    case WM_COMMAND: {
      auto* box = reinterpret_cast<PinBox*>(GetWindowLongPtrW(dialog, DWLP_USER));
      const WORD id = LOWORD(wparam);
      if (id == IDOK) {
        wchar_t text[256] = {};
        // At most 255 characters are read; the buffer is wiped after conversion so the PIN does
        // not linger on the stack.
        GetDlgItemTextW(dialog, IDC_PIN_EDIT, text, 256);
        box->pin = narrow(text);
        SecureZeroMemory(text, sizeof text);
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// The question box: its text comes in, IDYES or IDNO goes out (Escape and
// the close box are No).
INT_PTR CALLBACK question_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      // lparam is ask_yes_no's string, which lives for the whole modal box.
      SetDlgItemTextW(dialog, IDC_QUESTION_TEXT, reinterpret_cast<const wchar_t*>(lparam));
      SendDlgItemMessageW(dialog, IDC_QUESTION_ICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(LoadIconW(nullptr, MAKEINTRESOURCEW(32514))), 0);  // IDI_QUESTION
      // Focus on No, so an Enter pressed at once answers No.
      SetFocus(GetDlgItem(dialog, IDNO));
      return FALSE;  // the focus is set
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDYES: EndDialog(dialog, IDYES); return TRUE;
        case IDNO:
        case IDCANCEL: EndDialog(dialog, IDNO); return TRUE;
        default: return FALSE;
      }
    default:
      return FALSE;
  }
}

}  // namespace

CStationWindow::CStationWindow(HINSTANCE instance) : instance_(instance) {}

// `hwnd_` is null here when the window already went (WM_NCDESTROY). Fonts and brush are freed only
// after the window and its controls are gone.
CStationWindow::~CStationWindow() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  for (const auto& entry : fonts_) DeleteObject(entry.second);
  if (banner_brush_ != nullptr) DeleteObject(banner_brush_);
}

// Must succeed before any other call, since all of them use `hwnd_`. A second Create in the same
// process fails because both classes are already registered.
bool CStationWindow::Create() {
  HICON icon = LoadIconW(instance_, MAKEINTRESOURCEW(IDR_STATION_ICON));
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance_;
  window_class.hIcon = icon;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kStationWindowClass;
  WNDCLASSEXW tile_class{};
  tile_class.cbSize = sizeof tile_class;
  tile_class.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  tile_class.lpfnWndProc = TileProc;
  tile_class.hInstance = instance_;
  tile_class.hCursor = window_class.hCursor;
  tile_class.lpszClassName = kStationTileClass;
  if (RegisterClassExW(&window_class) == 0 || RegisterClassExW(&tile_class) == 0) return false;
  banner_brush_ = CreateSolidBrush(colour(banner_colours().background));
  // `this` is the creation parameter: WindowProc stores it and sets `hwnd_` at WM_NCCREATE, before
  // CreateWindowExW returns. WS_CLIPCHILDREN keeps the parent's painting off the tiles.
  hwnd_ = CreateWindowExW(0, kStationWindowClass, wide(kStationWindowTitle).c_str(),
                          WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, 1024, 700, nullptr,
                          nullptr, instance_, this);
  if (hwnd_ == nullptr) return false;
  // Made 10 x 10 at 0,0; relayout gives the real places once the window is sized.
  image_ = add_static(SS_LEFTNOWORDWRAP, kHeaderPx, true);
  people_ = add_static(SS_LEFTNOWORDWRAP, kHeaderPx, true);
  totals_ = add_static(SS_RIGHT, kHeaderPx, true);
  details_ = add_static(SS_LEFT, kDetailsPx, false);
  record_ = add_static(SS_LEFTNOWORDWRAP, kFooterPx, false);
  typed_ = add_static(SS_LEFTNOWORDWRAP, kFooterPx, false);
  message_ = add_static(SS_LEFTNOWORDWRAP, kFooterPx, false);
  tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, instance_,
                             nullptr);
  // A maximum width lets long details wrap onto several tooltip lines, here at 480 pixels.
  if (tooltip_ != nullptr) SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 480);
  SetTimer(hwnd_, kTickTimer, 1000, nullptr);
  return true;
}

HWND CStationWindow::add_static(DWORD style, int pixels, bool bold) {
  HWND control = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_NOPREFIX | style, 0, 0, 10, 10, hwnd_,
                                 nullptr, instance_, nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font(pixels, bold)), FALSE);
  return control;
}

// One font per (pixels, bold) pair, made on first use and kept until the destructor; the negative
// height asks for that character height.
HFONT CStationWindow::font(int pixels, bool bold) {
  const auto key = std::make_pair(pixels, bold);
  const auto found = fonts_.find(key);
  if (found != fonts_.end()) return found->second;
  HFONT made = CreateFontW(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS,
                           kFontFace);
  fonts_[key] = made;
  return made;
}

// 90 % of the work area, centred; a 1920 x 1040 work area gives 1728 x 936 at left + 96, top + 52.
// The fixed rectangle stands if SystemParametersInfoW fails.
void CStationWindow::Show() {
  RECT work{0, 0, 1024, 768};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int width = (work.right - work.left) * 9 / 10;
  const int height = (work.bottom - work.top) * 9 / 10;
  SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER);
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  SetForegroundWindow(hwnd_);
  if (!tiles_.empty()) SetFocus(tiles_.front().hwnd);
}

// --- What the presenter says ----------------------------------------------------

void CStationWindow::show_tile(std::size_t index, const StationTile& tile) {
  // Adds at most one tile per call, so a new index must equal the current count; only then is
  // tiles_[index] below valid.
  if (index >= tiles_.size()) {
    Tile added;
    added.hwnd = CreateWindowExW(0, kStationTileClass, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 10, 10, hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstTileId + tiles_.size())),
                                 instance_, this);
    tiles_.push_back(std::move(added));
    if (tooltip_ != nullptr) {
      TTTOOLINFOW info{};
      info.cbSize = sizeof info;
      // The tile's handle is the tool id. LPSTR_TEXTCALLBACKW makes the tooltip ask through
      // TTN_GETDISPINFOW each time it shows, so it always gets the current details.
      info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
      info.hwnd = hwnd_;
      info.uId = reinterpret_cast<UINT_PTR>(tiles_.back().hwnd);
      info.lpszText = LPSTR_TEXTCALLBACKW;
      SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    }
    relayout();
  }
  Tile& shown = tiles_[index];
  shown.tile = tile;
  shown.details = wide(tile.details);
  SetWindowTextW(shown.hwnd, tile_text(tile).c_str());
  // No erase: paint_tile covers the whole tile.
  InvalidateRect(shown.hwnd, nullptr, FALSE);
  // The details pane follows only the focused tile.
  if (static_cast<int>(index) == focused_) SetWindowTextW(details_, shown.details.c_str());
}

void CStationWindow::show_header(const StationHeader& header) {
  SetWindowTextW(image_, wide(header_image_line(header)).c_str());
  SetWindowTextW(people_, wide(header_people_line(header)).c_str());
  SetWindowTextW(totals_, wide(header.totals).c_str());
}

void CStationWindow::show_footer(const StationFooter& footer) {
  // Font and layout change only when the broken state flips; the banner row is taller, so the
  // footer rows move.
  if (footer.record_broken != record_broken_) {
    record_broken_ = footer.record_broken;
    SendMessageW(record_, WM_SETFONT,
                 reinterpret_cast<WPARAM>(record_broken_ ? font(kBannerPx, true) : font(kFooterPx, false)), FALSE);
    relayout();
  }
  SetWindowTextW(record_, wide(footer_record_line(footer)).c_str());
  // Erased so the banner colours of WM_CTLCOLORSTATIC take over, or give way, at once.
  InvalidateRect(record_, nullptr, TRUE);
  SetWindowTextW(typed_, wide(footer.typed).c_str());
  SetWindowTextW(message_, wide(footer.message).c_str());
}

std::optional<std::string> CStationWindow::ask_pin(std::string_view prompt) {
  PinBox box{wide(prompt), std::nullopt};
  // Modal; `box` outlives the dialog, so pin_proc can write the answer into it.
  DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_STATION_PIN), hwnd_, pin_proc, reinterpret_cast<LPARAM>(&box));
  return box.pin;
}

bool CStationWindow::ask_yes_no(std::string_view question) {
  const std::wstring text = wide(question);
  return DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_STATION_QUESTION), hwnd_, question_proc,
                         reinterpret_cast<LPARAM>(text.c_str())) == IDYES;
}

void CStationWindow::play(StationSound sound) { MessageBeep(sound == StationSound::Pass ? MB_OK : MB_ICONHAND); }

// `closing_` makes the posted WM_CLOSE destroy the window without asking the presenter again.
void CStationWindow::close_window() {
  // Not at once: this may be called from inside one of the window's own messages.
  closing_ = true;
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

// --- The window's messages --------------------------------------------------------

LRESULT CALLBACK CStationWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Messages before WM_NCCREATE, such as WM_GETMINMAXINFO, find no pointer and go to
  // DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<CStationWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<CStationWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return self == nullptr ? DefWindowProcW(hwnd, message, wparam, lparam) : self->on_message(message, wparam, lparam);
}

LRESULT CALLBACK CStationWindow::TileProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<CStationWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<CStationWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // During a tile's CreateWindowExW it is not yet in `tiles_`, so its creation messages fail the
  // checks below and get default handling.
  const int id = GetDlgCtrlID(hwnd) - kFirstTileId;
  if (self == nullptr || id < 0 || static_cast<std::size_t>(id) >= self->tiles_.size() ||
      self->tiles_[static_cast<std::size_t>(id)].hwnd != hwnd) {
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return self->on_tile_message(static_cast<std::size_t>(id), message, wparam, lparam);
}

LRESULT CStationWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      relayout();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = POINT{480, 360};
      return 0;
    }
    case WM_SETFOCUS:
      // Back to the window: the tile that had the focus has it again.
      if (!tiles_.empty()) SetFocus(tiles_[focused_ >= 0 ? static_cast<std::size_t>(focused_) : 0].hwnd);
      return 0;
    case WM_TIMER:
      if (wparam == kTickTimer && presenter_ != nullptr) presenter_->tick();
      return 0;
    case WM_ENTERIDLE:
      // A box of ours (the PIN, a question) waits for the operator: the
      // station goes on meanwhile, until the box has a message to take.
      if (wparam == MSGF_DIALOGBOX) run_main_loop_until_input();
      return 0;
    case WM_KEYDOWN:
      // -1 means no tile has the focus; keys key_down leaves unhandled go on to DefWindowProcW.
      if (key_down(wparam, -1)) return 0;
      break;
    case WM_CHAR:
      character(static_cast<wchar_t>(wparam));
      return 0;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lparam) == record_ && record_broken_) {
        const TileColours banner = banner_colours();
        HDC dc = reinterpret_cast<HDC>(wparam);
        SetTextColor(dc, colour(banner.text));
        SetBkColor(dc, colour(banner.background));
        return reinterpret_cast<LRESULT>(banner_brush_);
      }
      break;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lparam);
      // idFrom is the tile's handle because of TTF_IDISHWND; the pointer stays valid until that
      // tile's details change.
      if (header->code == TTN_GETDISPINFOW) {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(lparam);
        for (const Tile& tile : tiles_) {
          if (reinterpret_cast<UINT_PTR>(tile.hwnd) == header->idFrom) {
            info->lpszText = const_cast<wchar_t*>(tile.details.c_str());
          }
        }
        return 0;
      }
      break;
    }
    case WM_CLOSE:
      // The close box stops the station, asking while uploads run; the
      // window goes once it has finished (close_window()).
      if (closing_ || presenter_ == nullptr || presenter_->stop_requested()) {
        closing_ = true;
        DestroyWindow(hwnd_);
      }
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd_, kTickTimer);
      if (on_destroyed_) on_destroyed_();
      return 0;
    // The last message: the null `hwnd_` stops relayout and the destructor from touching the
    // window, and the tiles' windows are gone with it.
    case WM_NCDESTROY:
      hwnd_ = nullptr;
      tiles_.clear();
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

LRESULT CStationWindow::on_tile_message(std::size_t index, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND tile = tiles_[index].hwnd;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(tile, &ps);
      paint_tile(index, dc);
      EndPaint(tile, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      // Returning 1 reports the background as erased.
      return 1;  // the paint covers all of it
    case WM_SETFOCUS:
      // Records the focus for the details pane and for WM_SETFOCUS on the window; the repaint
      // shows the focus mark that tile_layout places.
      focused_ = static_cast<int>(index);
      SetWindowTextW(details_, tiles_[index].details.c_str());
      InvalidateRect(tile, nullptr, FALSE);
      return 0;
    case WM_KILLFOCUS:
      InvalidateRect(tile, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(tile);
      return 0;
    case WM_LBUTTONDBLCLK:
      // A double click is Enter on the tile.
      SetFocus(tile);
      key_down(VK_RETURN, static_cast<int>(index));
      return 0;
    case WM_GETDLGCODE:
      // The tile takes Tab, Enter, Escape and the arrows itself, so key_down sees them all.
      return DLGC_WANTALLKEYS | DLGC_WANTCHARS;
    case WM_KEYDOWN:
      if (key_down(wparam, static_cast<int>(index))) return 0;
      break;
    case WM_CHAR:
      character(static_cast<wchar_t>(wparam));
      return 0;
    default:
      break;
  }
  return DefWindowProcW(tile, message, wparam, lparam);
}

// True means the key was handled. For example, with 5 tiles, Shift+Tab from 0 gives (0 + 4) % 5 =
// 4 and Tab from 4 gives 0; with no tile focused, either goes to tile 0.
bool CStationWindow::key_down(WPARAM key, int focused) {
  if (key == VK_TAB) {
    // Tab and Shift+Tab go through the tiles in the grid's order.
    if (tiles_.empty()) return true;
    const std::size_t count = tiles_.size();
    const std::size_t from = focused < 0 ? 0 : static_cast<std::size_t>(focused);
    const bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    focus_tile(focused < 0 ? 0 : back ? (from + count - 1) % count : (from + 1) % count);
    return true;
  }
  if (presenter_ == nullptr) return false;
  static const std::pair<WPARAM, StationKey> keys[] = {
      {VK_RETURN, StationKey::Enter}, {VK_ESCAPE, StationKey::Escape}, {VK_BACK, StationKey::Backspace},
      {VK_F9, StationKey::NewShift},  {VK_LEFT, StationKey::Left},     {VK_RIGHT, StationKey::Right},
      {VK_UP, StationKey::Up},        {VK_DOWN, StationKey::Down}};
  for (const auto& [virtual_key, station_key] : keys) {
    if (key != virtual_key) continue;
    // The presenter gets the column count so it can move by rows; a returned index moves the
    // focus.
    if (const std::optional<std::size_t> to = presenter_->key(station_key, focused, columns_)) focus_tile(*to);
    return true;
  }
  return false;
}

void CStationWindow::character(wchar_t c) {
  // Enter, Escape, Backspace and Tab came as keys; control characters are no part of a line.
  if (presenter_ == nullptr || c < 0x20 || c == 0x7F) return;
  if (c >= 0xD800 && c <= 0xDBFF) {
    high_surrogate_ = c;
    return;
  }
  std::wstring text;
  if (c >= 0xDC00 && c <= 0xDFFF) {
    if (high_surrogate_ == 0) return;
    text = {high_surrogate_, c};
  } else {
    text = {c};
  }
  high_surrogate_ = 0;
  presenter_->typed(narrow(text));
}

// Out-of-range indices are ignored.
void CStationWindow::focus_tile(std::size_t index) {
  if (index < tiles_.size()) SetFocus(tiles_[index].hwnd);
}

// Rows are 1.5 times their text height: header 24, footer 21, banner 27 or 21. footer_height =
// max(18 * 4, banner_row + 42), which is 72 either way.
void CStationWindow::relayout() {
  if (hwnd_ == nullptr) return;
  RECT client;
  GetClientRect(hwnd_, &client);
  const int width = client.right - kMargin * 2;
  const int header_row = kHeaderPx * 3 / 2;
  const int footer_row = kFooterPx * 3 / 2;
  const int banner_row = record_broken_ ? kBannerPx * 3 / 2 : footer_row;
  const int footer_height = std::max(kDetailsPx * 3 / 2 * 4, banner_row + 2 * footer_row);
  int y = kMargin;
  // The header: the image, the operator and work order, the totals (3 : 2 : 3).
  MoveWindow(image_, kMargin, y, width * 3 / 8, header_row, TRUE);
  MoveWindow(people_, kMargin + width * 3 / 8, y, width * 2 / 8, header_row, TRUE);
  MoveWindow(totals_, kMargin + width * 5 / 8, y, width * 3 / 8, header_row, TRUE);
  y += header_row + kSpacing;
  // Never negative: on a short window the grid gets no height and the footer follows right after
  // the header.
  const int grid_height = std::max(0, static_cast<int>(client.bottom) - kMargin - footer_height - kSpacing - y);
  // The footer: the focused tile's details on the left, the record, the typed line and the message on the right.
  const int footer_top = y + grid_height + kSpacing;
  MoveWindow(details_, kMargin, footer_top, width / 2 - kSpacing, footer_height, TRUE);
  MoveWindow(record_, kMargin + width / 2, footer_top, width / 2, banner_row, TRUE);
  MoveWindow(typed_, kMargin + width / 2, footer_top + banner_row, width / 2, footer_row, TRUE);
  MoveWindow(message_, kMargin + width / 2, footer_top + banner_row + footer_row, width / 2, footer_row, TRUE);

  if (tiles_.empty()) return;
  columns_ = grid_columns(tiles_.size(), width, grid_height);
  const int columns = static_cast<int>(columns_);
  // Rows round up: 10 tiles in 4 columns need 3. With a width of 1000 and 4 columns, each cell is
  // (1000 - 12) / 4 = 247 pixels wide.
  const int rows = static_cast<int>((tiles_.size() + columns_ - 1) / columns_);
  const int cell_width = (width - (columns - 1) * kSpacing) / columns;
  const int cell_height = (grid_height - (rows - 1) * kSpacing) / rows;
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    const int column = static_cast<int>(i % columns_);
    const int row = static_cast<int>(i / columns_);
    MoveWindow(tiles_[i].hwnd, kMargin + column * (cell_width + kSpacing), y + row * (cell_height + kSpacing),
               cell_width, cell_height, TRUE);
  }
}

// Size and boxes come from tile_layout, given the tile's client size and whether it has the focus;
// a tile of zero size is not drawn.
void CStationWindow::paint_tile(std::size_t index, HDC target) {
  const Tile& shown = tiles_[index];
  const StationTile& tile = shown.tile;
  RECT client;
  GetClientRect(shown.hwnd, &client);
  const int width = client.right;
  const int height = client.bottom;
  if (width <= 0 || height <= 0) return;
  // Drawn off screen first, then copied: no flicker at the progress's pace.
  HDC dc = CreateCompatibleDC(target);
  HBITMAP picture = CreateCompatibleBitmap(target, width, height);
  HGDIOBJ previous_picture = SelectObject(dc, picture);

  const TileColours colours = tile_colours(tile.look);
  const TileLayout l = tile_layout(tile, width, height, GetFocus() == shown.hwnd);
  // Fill order matters: the fixed surround, the scan mark and the focus mark, then the face, each
  // covering what it overlaps.
  fill(dc, TileBox{0, 0, width, height}, RGB(0x37, 0x47, 0x4F));
  fill(dc, l.scan_mark, colour(scan_target_colour()));
  fill(dc, l.focus_mark, colour(focus_colour()));
  fill(dc, l.face, colour(colours.background));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour(colours.text));
  HGDIOBJ previous_font = SelectObject(dc, font(l.name_px, true));
  const auto line = [&](const std::string& text, const TileBox& box, int pixels, bool bold, UINT align) {
    if (text.empty() || box.empty()) return;
    SelectObject(dc, font(pixels, bold));
    RECT r{box.x, box.y, box.x + box.width, box.y + box.height};
    const std::wstring w = wide(text);
    DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r,
              align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  };
  line(tile.name, l.name, l.name_px, true, DT_LEFT);
  {
    // The state's word left, the port right; the port gives way.
    SelectObject(dc, font(l.small_px, false));
    const std::wstring state = wide(tile.state);
    SIZE state_size{}, dots{};
    GetTextExtentPoint32W(dc, state.c_str(), static_cast<int>(state.size()), &state_size);
    GetTextExtentPoint32W(dc, L"...", 3, &dots);
    line(tile.state, l.state_row, l.small_px, false, DT_LEFT);
    // The port gets what the state's word leaves: a 200-pixel row with a state 80 wide and a gap
    // of 6 leaves 114. It is drawn only when wider than two "...".
    const int port_width = l.state_row.width - static_cast<int>(state_size.cx) - l.gap;
    if (port_width > dots.cx * 2) {
      const TileBox port{l.state_row.x + l.state_row.width - port_width, l.state_row.y, port_width,
                         l.state_row.height};
      RECT r{port.x, port.y, port.x + port.width, port.y + port.height};
      const std::wstring w = wide(tile.port);
      // DT_PATH_ELLIPSIS shortens in the middle and keeps the port name's end.
      DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r,
                DT_RIGHT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_PATH_ELLIPSIS);
    }
  }
  line(tile.result, l.result, l.big_px, true, DT_CENTER);
  line(tile.reason, l.reason, l.small_px, false, DT_CENTER);
  if (!l.bar.empty()) {
    // The trough first, then the first `bar_filled` pixels in the text colour.
    fill(dc, l.bar, blend(colours.background, Rgb{0xFF, 0xFF, 0xFF}, 0x50));
    fill(dc, TileBox{l.bar.x, l.bar.y, l.bar_filled, l.bar.height}, colour(colours.text));
  }
  // Counts right and serial left share the last row.
  line(tile.counts, l.last_row, l.small_px, false, DT_RIGHT);
  line(tile.serial, l.last_row, l.small_px, true, DT_LEFT);

  // One copy to the screen, then the old font and bitmap go back before the bitmap and DC are
  // deleted.
  BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
  SelectObject(dc, previous_font);
  SelectObject(dc, previous_picture);
  DeleteObject(picture);
  DeleteDC(dc);
}

}  // namespace vantrel::ui
