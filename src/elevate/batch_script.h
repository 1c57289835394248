#pragma once
// The text of a batch script as the elevated cmd.exe will read it: in the OEM code page,
// with every path in a form that code page can carry.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/code_page.h"

namespace kestrane {

// What the system says about batch scripts: the code page cmd.exe reads them in, and the
// short (8.3) form of a path, nullopt when it has none.
struct BatchScriptSystem {
  uint32_t code_page = kCodePageUtf8;
  std::function<std::optional<std::string>(const std::string&)> short_path;
};

// The form of `path` to write into a batch script: the path itself when the code page has
// all of its characters, else its short form when that one fits; nullopt when neither does.
std::optional<std::string> batch_path_form(const std::string& path,
                                           const BatchScriptSystem& system);

// Why a script naming `path` is not run (after the caller's failure prefix).
std::string batch_path_refusal(std::string_view path, uint32_t code_page);

// ---- Windows only below ----

// GetOEMCP(), and GetShortPathNameW of the path or, for a path that does not exist yet, of
// its nearest existing folder with the rest appended.
BatchScriptSystem batch_script_system();

}  // namespace kestrane
