#pragma once
// The libraries that only the dialogs use (common controls, COM) are imported on first use
// through delay-import tables, so the tray process never loads them. These two functions
// make a library that cannot be loaded, or that lacks a function, a clean failure instead
// of the unhandled exception that the delay-load helper raises.

#include <optional>
#include <string>

namespace kestrane {

// Loads every delay-imported library of this executable and checks that each of them has
// every function this executable imports from it. Nullopt when all are there; otherwise
// the first problem, e.g. "comctl32.dll: error 126 (…)" or "ole32.dll has no CoInitializeEx".
// A dialog calls it before its first call into one of these libraries; once it has
// succeeded no delay-loaded call of the process can fail.
std::optional<std::string> load_delayed_libraries();

// From now on a delay-loaded call that cannot be resolved (outside a dialog, or a library
// that disappeared) is a fatal error naming the library and the function, not a crash.
void install_delay_load_failure_hook();

}  // namespace kestrane
