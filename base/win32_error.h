#pragma once
// The system's text for a Win32 error code, as UTF-8 without the trailing line break.

#include <windows.h>

#include <optional>
#include <string>

namespace kestrane {

// Nullopt when the system has no text for `code`.
std::optional<std::string> system_message(DWORD code);

// The system's text, or "error <code>" when it has none.
std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(GetLastError()); }

}  // namespace kestrane
