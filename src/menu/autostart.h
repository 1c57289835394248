#pragma once
// Starting the tray at login: the "QuorvaneUI" value under the current user's Run key.

#include <array>
#include <string_view>

#include "state/app_state.h"

namespace kestrane {

inline constexpr std::string_view kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValueName = "QuorvaneUI";

// Where an installed copy is looked for when the stored path no longer exists, in order.
inline constexpr std::array<std::string_view, 3> kAutostartRepairCandidates = {
    "C:\\Program Files\\Harbolt\\quorvane_velacore.exe",
    "C:\\Program Files (x86)\\Quorvane\\One\\quorvane_velacore.exe",
    "C:\\Program Files\\Quorvane\\One\\quorvane_velacore.exe",
};

// What check_autostart last read: whether the Run value exists.
bool autostart_enabled();

// Reads the Run value, and rewrites it to an installed copy when it names a file that no
// longer exists. Runs at the start of every process. Windows only.
void check_autostart();

// Deletes the Run value when present, else writes it with this executable's path; then the
// menu is rebuilt. Windows only.
void toggle_autostart(const SharedFlag& changed_flag);

}  // namespace kestrane
