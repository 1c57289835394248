#pragma once
// A fatal error ends the process at once: the message and a line break on standard error,
// exit status 101, no further clean-up beyond the one step registered below.

#include <string_view>

namespace kestrane {

inline constexpr int kFatalExitStatus = 101;

[[noreturn]] void fatal_error(std::string_view message);

// What must not outlive the process, undone by a fatal error on any thread before it ends
// the process (the tray's icon, which the shell would otherwise show until the mouse passes
// over it). Null removes it. The step runs at most once.
void set_fatal_cleanup(void (*cleanup)());

}  // namespace kestrane
