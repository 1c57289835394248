#pragma once
// A fatal error ends the process at once: the message and a line break on standard error,
// exit status 101, no further clean-up.

#include <string_view>

namespace kestrane {

inline constexpr int kFatalExitStatus = 101;

[[noreturn]] void fatal_error(std::string_view message);

}  // namespace kestrane
