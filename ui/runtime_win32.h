#pragma once
// How start-up, the utility window and shut-down reach the parts of the runtime that keep
// state of their own: timers, the message font per DPI and the control registry.

#include <windows.h>

namespace kestrane::ui::detail {

// A WM_TIMER tick of the utility window.
void on_timer_message(UINT_PTR id);
// The answer to WM_QUERYENDSESSION: asks the program's uiOnShouldQuit handler.
LRESULT answer_end_session();
// Kills every timer (the utility window must still exist) and forgets the quit handler.
void stop_timers();
// Deletes the fonts and forgets the metrics of every DPI.
void release_metrics();
// Forgets every registered control.
void forget_controls();

}  // namespace kestrane::ui::detail
