#pragma once
// Windows paths as UTF-8 text, composed on any platform.

#include <string>
#include <string_view>

namespace kestrane {

// `dir` and `name` joined by one backslash (none added when `dir` is empty or already ends
// in a separator).
std::string join_windows_path(std::string_view dir, std::string_view name);

// Every "%" written as "%%", so cmd reads the path back unchanged.
std::string double_percent(std::string_view text);

}  // namespace kestrane
