/*
 * Asks Windows for the text of an error code, trims it and converts it to UTF-8, falling back to
 * the bare number.
 */
#include "base/win32_error.h"

#include "base/wide_win32.h"

namespace kestrane {

std::optional<std::string> system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a new buffer's address through this argument, hence the
  // cast; LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are supplied.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return std::nullopt;
  return narrow(text);
}

std::string error_text(DWORD code) {
  return system_message(code).value_or("error " + std::to_string(code));
}

}  // namespace kestrane
