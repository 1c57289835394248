/*
 * Converts text between Unicode and a Windows code page. Each direction calls the system twice,
 * once to learn the size and once to fill a buffer of exactly that size, and gives nullopt when
 * the second count differs from the first.
 */
#include "base/code_page.h"

#include <windows.h>

#include <climits>
#include <string>

#include "base/wide_win32.h"

namespace kestrane::detail {

// UTF-8 must not arrive as the code page: the system call refuses the default-character flag for
// it, and encode_code_page returns before this point.
std::optional<std::string> encode_code_page_non_ascii(std::u16string_view text,
                                                      uint32_t code_page) {
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  // WC_NO_BEST_FIT_CHARS with the default-character flag: a character the code page lacks
  // is reported instead of turning into a look-alike or "?".
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0,
                                    nullptr, &lossy);
  if (n <= 0 || lossy) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, length, out.data(), n, nullptr,
                          &lossy) != n ||
      lossy) {
    return std::nullopt;
  }
  return out;
}

}  // namespace kestrane::detail

namespace kestrane {

std::optional<std::string> decode_code_page(std::string_view bytes, unsigned code_page) {
  // The system call reports failure for a length of zero, so empty input is answered here as valid
  // empty text.
  if (bytes.empty()) return std::string();
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  const int length = static_cast<int>(bytes.size());
  const int wide = MultiByteToWideChar(code_page, 0, bytes.data(), length, nullptr, 0);
  if (wide <= 0) return std::nullopt;
  std::wstring text(static_cast<size_t>(wide), L'\0');
  if (MultiByteToWideChar(code_page, 0, bytes.data(), length, text.data(), wide) != wide) {
    return std::nullopt;
  }
  return narrow(text);
}

}  // namespace kestrane
