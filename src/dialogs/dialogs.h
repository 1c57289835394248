#pragma once
// The dialog modes. Each runs its window on the calling thread until it closes and returns
// the process's exit status.

#include <string>

namespace kestrane {

int run_about_dialog(const std::string& service_version);
int run_join_prompt();
int run_diagnose_dialog();
int run_moon_dialog();
int run_planet_dialog();

}  // namespace kestrane
