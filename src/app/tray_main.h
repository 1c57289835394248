#pragma once
// The tray process: single-instance lock, service client, refresh thread, menu and the
// notification-area icon, until the user quits.

namespace kestrane {

// Returns the exit status when another tray is running; otherwise runs until the user
// quits and ends the process itself.
int run_tray();

}  // namespace kestrane
