#pragma once
// The icon files the tray shows, written from the program's embedded icons into the user's
// temporary directory. Windows only.

#include <string>

#include "tray/tray_icon_data.h"

namespace kestrane {

// Writes the embedded icon to "quorvane-tray-icon.ico" in the user's temporary directory
// and returns its path. A failed write is ignored: the tray then shows whatever is there.
std::string write_tray_icon();

// Writes that state's icon to "quorvane-tray-icon-<state>-<light|dark|contrast>.ico" in the
// user's temporary directory and returns its path; a failed write is ignored, as above.
std::string write_tray_state_icon(TrayIconState state, TrayIconTheme theme);

}  // namespace kestrane
