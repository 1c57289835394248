#include "base/environment_win32.h"

#include <windows.h>

#include <vector>

#include "base/utf.h"
#include "base/wide_win32.h"

namespace kestrane {

std::optional<std::string> own_executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // A full buffer means the path was cut short.
    if (n < buffer.size()) return narrow(std::wstring_view(buffer.data(), n));
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> system_directory() {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  std::wstring_view dir(buffer, n);
  if (dir.size() > 3 && dir.back() == L'\\') dir.remove_suffix(1);
  return narrow(dir);
}

std::optional<std::string> environment_variable(const wchar_t* name) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // Unset and set-but-empty both give 0 here; both are absent to our callers.
    const DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      // Strict conversion: a value that is not valid text is not used as a path.
      const auto* text = reinterpret_cast<const char16_t*>(buffer.data());
      return utf16_to_utf8(std::u16string_view(text, n));
    }
    // Too small: n is the size needed, terminator included.
    buffer.resize(n);
  }
}

std::wstring temp_directory() {
  std::wstring buffer(GetTempPathW(0, nullptr), L'\0');
  const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  buffer.resize(length < buffer.size() ? length : 0);
  if (!buffer.empty() && buffer.back() != L'\\') buffer.push_back(L'\\');
  return buffer;
}

}  // namespace kestrane
