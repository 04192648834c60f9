// The installer's three dialogs, described once without a toolkit: each
// template's number, caption, font and size in dialog units, and each
// control's number, kind, text, rectangle and style.
//
// res/vantrel.rc holds the same templates for the Windows build (Windows lays
// them out itself); the Qt front end draws from this description. The test
// tests/ui/dialog_templates_test.cpp reads vantrel.rc and holds it against
// this description, so the two cannot drift apart unnoticed: a change to a
// dialog is made in both places, and the test says where they differ.
//
// Control numbers come from res/resource.h, as in the resource script. Styles
// are the resource script's own flag names, joined with " | " ("NOT WS_VISIBLE"
// is one flag: the control starts hidden).
#pragma once

#include <span>
#include <string_view>

#include "res/resource.h"

namespace vantrel::ui {

// The system's own control numbers, which the resource script names IDOK,
// IDCANCEL and IDC_STATIC.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdStatic = -1;  // a text that the code never looks up

// The window class of the picture button, a class of the program's own (not
// the system's "Button"; ui/win32/RolloverBitmapButton.h says why), which
// the Windows build registers before it makes the main window.
inline constexpr std::string_view kPictureButtonClass = "VantrelPictureButton";

// A control's kind, after the resource-script statement that makes it.
enum class ControlKind {
  kPictureButton,  // CONTROL of class kPictureButtonClass
  kPushButton,     // PUSHBUTTON
  kDefPushButton,  // DEFPUSHBUTTON: the dialog's default button
  kLText,          // LTEXT: a left-aligned static text
  kEditText,       // EDITTEXT
  kComboBox,       // COMBOBOX
  kProgressBar,    // CONTROL "msctls_progress32"
};

struct DialogRect {  // dialog units
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend constexpr bool operator==(const DialogRect&, const DialogRect&) = default;
};

struct ControlTemplate {
  int id = kIdStatic;
  ControlKind kind = ControlKind::kLText;
  std::string_view text;      // empty for edit fields and lists, which the script gives none
  DialogRect rect;            // dialog units
  std::string_view style;     // flags beyond the statement's own defaults
  std::string_view ex_style;  // extended flags
};

struct DialogTemplate {
  int id = 0;
  std::string_view caption;
  std::string_view font_family;  // the first platform's family; see ui/qt/dialog_units.h for stand-ins
  int font_points = 0;
  int width = 0;  // dialog units
  int height = 0;
  std::string_view style;
  std::string_view ex_style;
  std::span<const ControlTemplate> controls;  // in the script's order (the tab order on Windows)
};

// Whether `style` holds `flag` ("WS_BORDER", "NOT WS_VISIBLE", ...).
bool has_style(std::string_view style, std::string_view flag);
// Whether a control starts shown (its style has no "NOT WS_VISIBLE").
bool starts_visible(const ControlTemplate& control);
// The control with number `id`; the `nth` (from 0) when several share it, as
// the IDC_STATIC texts do. Throws std::out_of_range naming the dialog, the
// number and the occurrence when there is none.
const ControlTemplate& control(const DialogTemplate& dialog, int id, int nth = 0);

// ---- The main window (IDD_VANTREL_DIALOG) -----------------------------------

namespace main_dialog {
inline constexpr ControlTemplate kInstall{kIdOk, ControlKind::kPictureButton, "Upload HEX File", {7, 87, 136, 40},
                                          "WS_TABSTOP", ""};
inline constexpr ControlTemplate kCancel{kIdCancel, ControlKind::kPushButton, "Cancel", {123, 107, 68, 20},
                                         "NOT WS_VISIBLE", ""};
inline constexpr ControlTemplate kAbout{IDC_ABOUT,
                                        ControlKind::kLText,
                                        "Uploads micro controller program for Kessmark Micro controller XXXXX.",
                                        {151, 61, 156, 17},
                                        "NOT WS_VISIBLE",
                                        ""};
inline constexpr ControlTemplate kVersion{IDC_VERSION, ControlKind::kLText, "Version number", {222, 7, 91, 12},
                                          "SS_LEFTNOWORDWRAP | SS_CENTERIMAGE | WS_BORDER", ""};
inline constexpr ControlTemplate kVersionLabel{kIdStatic, ControlKind::kLText, "Version:", {190, 8, 26, 8},
                                               "NOT WS_VISIBLE", ""};
inline constexpr ControlTemplate kDate{IDC_DATE, ControlKind::kLText, "Date", {222, 24, 91, 12},
                                       "SS_LEFTNOWORDWRAP | SS_CENTERIMAGE | WS_BORDER | NOT WS_VISIBLE", ""};
inline constexpr ControlTemplate kDateLabel{kIdStatic, ControlKind::kLText, "Date:", {190, 25, 26, 8},
                                            "NOT WS_VISIBLE", ""};
inline constexpr ControlTemplate kProgress{IDC_PROGRESS, ControlKind::kProgressBar, "Progress1", {26, 83, 200, 15},
                                           "WS_BORDER | NOT WS_VISIBLE", ""};
inline constexpr ControlTemplate kStatus{IDC_STATUS,         ControlKind::kLText,          "Static", {26, 71, 105, 10},
                                         "WS_BORDER | NOT WS_VISIBLE", "WS_EX_TRANSPARENT"};
inline constexpr ControlTemplate kControls[] = {kInstall,   kCancel,    kAbout,    kVersion, kVersionLabel,
                                                kDate,      kDateLabel, kProgress, kStatus};
}  // namespace main_dialog

inline constexpr DialogTemplate kMainDialog{
    IDD_VANTREL_DIALOG,
    "Kessmark Installer",
    "Times New Roman",
    12,
    320,
    134,
    "DS_MODALFRAME | DS_3DLOOK | DS_CENTER | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU",
    "WS_EX_APPWINDOW | WS_EX_STATICEDGE | WS_EX_CLIENTEDGE",
    main_dialog::kControls};

// The main window does not keep its template's 320 x 134 units: it takes the
// background picture's size in pixels, 600 x 345, as it opens. Each system
// gives that size to a different rectangle, on purpose:
// - Windows: the outer size, frame included, as the installer's window has
//   always been there (the picture's right and bottom edges go under the
//   frame, where they hold no text);
// - Linux: the inside. The window manager owns the frame and decides its
//   size, which a program may learn late or never; sizing the inside is the
//   one choice that shows the whole picture whatever frame surrounds it.
struct PixelSize {
  int width = 0;
  int height = 0;
};
inline constexpr PixelSize kMainWindowSize{600, 345};  // pixels: the background picture's size

enum class SizedRectangle { kOuterFrame, kInside };
#ifdef _WIN32
inline constexpr SizedRectangle kMainWindowSizeGoesTo = SizedRectangle::kOuterFrame;
#else
inline constexpr SizedRectangle kMainWindowSizeGoesTo = SizedRectangle::kInside;
#endif

// ---- The Connect dialog (IDD_CONNECT) ---------------------------------------

namespace connect_dialog {
inline constexpr ControlTemplate kOk{kIdOk, ControlKind::kDefPushButton, "OK", {67, 65, 50, 14}, "", ""};
inline constexpr ControlTemplate kHint{kIdStatic,
                                       ControlKind::kLText,
                                       "Make sure micro-controller is properly connected to you PC.",
                                       {7, 9, 169, 22},
                                       "",
                                       ""};
inline constexpr ControlTemplate kPortLabel{kIdStatic, ControlKind::kLText, "Select COM Port:", {7, 41, 67, 11}, "",
                                            ""};
// The height is the open list's: the closed list is one line high.
inline constexpr ControlTemplate kPortList{IDC_PORT_LIST,
                                           ControlKind::kComboBox,
                                           "",
                                           {80, 39, 65, 88},
                                           "CBS_DROPDOWNLIST | CBS_SORT | CBS_UPPERCASE | WS_VSCROLL | WS_TABSTOP",
                                           ""};
inline constexpr ControlTemplate kControls[] = {kOk, kHint, kPortLabel, kPortList};
}  // namespace connect_dialog

inline constexpr DialogTemplate kConnectDialog{IDD_CONNECT,
                                               "Connect",
                                               "MS Sans Serif",
                                               8,
                                               186,
                                               86,
                                               "DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU",
                                               "",
                                               connect_dialog::kControls};

// ---- The mismatch dialog (IDD_NOMATCH) --------------------------------------

namespace no_match_dialog {
inline constexpr ControlTemplate kOk{kIdOk, ControlKind::kDefPushButton, "OK", {47, 90, 50, 14}, "", ""};
inline constexpr ControlTemplate kExplanation{
    kIdStatic,
    ControlKind::kLText,
    "The software upload contained on this CD does is not compatible with this machine type.",
    {19, 17, 119, 33},
    "",
    ""};
inline constexpr ControlTemplate kControllerLabel{kIdStatic, ControlKind::kLText, "Controller Type=", {20, 53, 52, 10},
                                                  "", ""};
inline constexpr ControlTemplate kSoftwareLabel{kIdStatic, ControlKind::kLText, "Software Type=", {21, 69, 52, 10},
                                                "", ""};
inline constexpr ControlTemplate kControllerType{IDC_CONTROLLER_TYPE, ControlKind::kEditText, "", {74, 52, 65, 12},
                                                 "ES_AUTOHSCROLL | ES_READONLY", ""};
inline constexpr ControlTemplate kSoftwareType{IDC_SOFTWARE_TYPE, ControlKind::kEditText, "", {74, 67, 65, 12},
                                               "ES_AUTOHSCROLL | ES_READONLY", ""};
inline constexpr ControlTemplate kControls[] = {kOk,           kExplanation,    kControllerLabel,
                                                kSoftwareLabel, kControllerType, kSoftwareType};
}  // namespace no_match_dialog

inline constexpr DialogTemplate kNoMatchDialog{IDD_NOMATCH,
                                               "Invalid Controller Type",
                                               "MS Sans Serif",
                                               8,
                                               151,
                                               111,
                                               "DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU",
                                               "",
                                               no_match_dialog::kControls};

inline constexpr const DialogTemplate* kDialogTemplates[] = {&kMainDialog, &kConnectDialog, &kNoMatchDialog};

}  // namespace vantrel::ui
