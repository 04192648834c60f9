// Resource numbers of the Windows station window, shared by its resource
// script (station.rc) and its code.
#pragma once

#define IDR_STATION_ICON 128  // the program's icon (the installer's artwork)
#define IDD_STATION_PIN 200   // the supervisor PIN box
#define IDC_PIN_PROMPT 201
#define IDC_PIN_EDIT 202
#define IDD_STATION_QUESTION 210  // a Yes/No question
#define IDC_QUESTION_ICON 211
#define IDC_QUESTION_TEXT 212
