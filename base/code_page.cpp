/*
 * Settles the cases that need no converter, which are invalid UTF-8, pure ASCII and the UTF-8 page
 * itself, and hands other text to the platform's converter as UTF-16.
 */
#include "base/code_page.h"

#include <algorithm>

#include "base/utf.h"

namespace kestrane {

std::optional<std::string> encode_code_page(std::string_view text, uint32_t code_page) {
  if (!is_valid_utf8(text)) return std::nullopt;
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii || code_page == kCodePageUtf8) return std::string(text);
  return detail::encode_code_page_non_ascii(utf8_to_utf16(text), code_page);
}

}  // namespace kestrane
