#pragma once
// The system's text for a Win32 error code, as UTF-8 without the trailing line break.

#include <windows.h>

#include <string>

namespace kestrane {

std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(GetLastError()); }

}  // namespace kestrane
