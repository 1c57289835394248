#pragma once
// The dialog modes. Each builds its window, runs it on the calling thread and ends the
// process when the user closes it (status 0); the returned status is used only if the
// main loop ever returns.

#include <string>
#include <vector>

namespace kestrane {

// What the about box shows as the service's version when the tray passed none.
inline constexpr const char* kUnknownServiceVersion = "???";

// The about box's version: the first argument after the mode word, or "???".
std::string about_version_argument(const std::vector<std::string>& arguments_after_mode);

int run_about_dialog(const std::string& service_version);
int run_join_prompt();
int run_diagnose_dialog();
int run_moon_dialog();
int run_planet_dialog();

}  // namespace kestrane
