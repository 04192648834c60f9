// Resource numbers of the Windows installer window, shared by the resource
// script (vantrel.rc) and the window's code.
#pragma once

// Dialog templates.
#define IDD_VANTREL_DIALOG 102  // main window
#define IDD_CONNECT 129         // "Connect"
#define IDD_NOMATCH 137         // "Invalid Controller Type"

// Pictures.
#define IDR_MAINFRAME 128       // window icon: 32 x 32 and 16 x 16, 16 colours
#define IDB_BUTTON_NORMAL 131   // 250 x 60, 256 colours; also the disabled look
#define IDB_BUTTON_PRESSED 132  // 250 x 60, 256 colours
#define IDB_BUTTON_HOVER 133    // 250 x 60, 256 colours
#define IDB_BACKGROUND 136      // 600 x 345, 256 colours

// Controls.
#define IDC_VERSION 1002
#define IDC_DATE 1003
#define IDC_PROGRESS 1004
#define IDC_ABOUT 1006
#define IDC_STATUS 1008
#define IDC_PORT_LIST 1010
#define IDC_CONTROLLER_TYPE 1012
#define IDC_SOFTWARE_TYPE 1013

// Message texts, by their numbers (1 to 6) in the string table.
#define IDS_MESSAGE_FIRST 1
#define IDS_MESSAGE_LAST 6
