#include <windows.h>

#include "base/code_page.h"

namespace kestrane::detail {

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
