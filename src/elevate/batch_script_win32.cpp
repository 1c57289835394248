#include <windows.h>

#include <string>

#include "base/wide_win32.h"
#include "elevate/batch_script.h"

namespace kestrane {
namespace {

std::optional<std::wstring> short_form_of(const std::wstring& path) {
  const DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring out(n, L'\0');
  const DWORD got = GetShortPathNameW(path.c_str(), out.data(), n);
  if (got == 0 || got >= n) return std::nullopt;
  out.resize(got);
  return out;
}

// GetShortPathNameW needs an existing file: a script's target ("moons.d\<name>" before
// the script has made the folder) takes the short form of the nearest existing folder.
std::optional<std::string> short_path(const std::string& path) {
  std::wstring head = widen(path);
  std::wstring tail;
  for (;;) {
    if (std::optional<std::wstring> found = short_form_of(head)) return narrow(*found + tail);
    const size_t sep = head.find_last_of(L"\\/");
    if (sep == std::wstring::npos || sep == 0) return std::nullopt;
    tail = head.substr(sep) + tail;
    head.resize(sep);
  }
}

}  // namespace

// cmd.exe reads a batch file in the OEM code page, whatever the console shows.
BatchScriptSystem batch_script_system() { return {GetOEMCP(), short_path}; }

}  // namespace kestrane
