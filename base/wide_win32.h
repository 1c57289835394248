#pragma once
// The one place where UTF-8 text meets the W-APIs. wchar_t is UTF-16 on Windows.

#include <string>
#include <string_view>

#include "base/utf.h"

namespace kestrane {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wchar_t is UTF-16");

inline std::wstring widen(std::string_view utf8) {
  const std::u16string u = utf8_to_utf16(utf8);
  return std::wstring(reinterpret_cast<const wchar_t*>(u.data()), u.size());
}

// Lossy: an unpaired surrogate (possible in file names) becomes U+FFFD.
inline std::string narrow(std::wstring_view utf16) {
  return utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

}  // namespace kestrane
