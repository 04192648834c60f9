// What the Win32 main loop (make_main_loop(), win32_main_loop.cpp) offers the
// windows on its thread beyond MainLoop: going on inside the system's modal
// loops.
//
// A dialog box (DialogBoxParam) or a message box runs a message loop of the
// system's own until it is closed. That loop dispatches the thread's window
// messages, and nothing else: the main loop's timers, the handles it watches
// (a serial port's overlapped reads and writes), the calls posted to it and
// those other threads hand in would all wait for the box, and with them every
// upload in progress. A dialog box's loop sends its owner WM_ENTERIDLE each
// time its queue has run empty, just before it sleeps until the next message
// (unless its template has DS_NOIDLEMSG, as the system's message box has
// under wine: a window that must go on asks in dialog boxes of its own); the
// owner window answers with run_main_loop_until_input(), and the main loop
// does its work and sleeps in its own wait instead, until a message comes for
// the box.
#pragma once

namespace vantrel {

// Called by the owner of a modal dialog box on WM_ENTERIDLE
// (MSGF_DIALOGBOX): the thread's running main loop runs what is ready and
// waits as run() does, and returns as soon as a window message waits to be
// taken (the box's loop takes and dispatches it) or the loop has been told to
// quit. Nothing on a thread whose main loop is not running.
//
// Whatever the loop runs from here runs inside the box's caller: code that
// opens a box must expect the loop's events while it is open (and must not
// open another one from them).
void run_main_loop_until_input();

}  // namespace vantrel
