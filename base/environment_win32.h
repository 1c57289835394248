#pragma once
// What the running process can learn about its surroundings: the path of its own
// executable, the system folder, its environment variables and the user's temporary folder.

#include <optional>
#include <string>

namespace kestrane {

// The full path of the running executable; nullopt when the system cannot tell.
std::optional<std::string> own_executable_path();

// The system folder (C:\Windows\System32 on most machines), without a trailing backslash;
// nullopt when the system cannot tell.
std::optional<std::string> system_directory();

// Nullopt when the variable is unset, set but empty, or not valid UTF-16: every caller
// builds a path from the value, and an empty one would silently make that path
// root-relative, so an empty value counts as absent and the caller's fallback applies.
std::optional<std::string> environment_variable(const wchar_t* name);

// The user's temporary folder (GetTempPathW), with a trailing backslash; empty when the
// system cannot tell.
std::wstring temp_directory();

}  // namespace kestrane
