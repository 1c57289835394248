#pragma once
// Text in a Windows code page, for files that a Windows program reads in its own code page
// rather than as UTF-8 (cmd.exe reads a batch file in the OEM code page).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane {

inline constexpr uint32_t kCodePageUtf8 = 65001;

// The bytes of the UTF-8 `text` in `code_page`, or nullopt when `text` is not valid UTF-8
// or holds a character that has no exact form there (no best-fit look-alike, no default
// character: a path must not silently turn into another). ASCII text comes back unchanged
// for every code page, since every Windows ANSI and OEM code page extends ASCII.
std::optional<std::string> encode_code_page(std::string_view text, uint32_t code_page);

// Windows only: text in a Windows code page (a console program's output, say) as UTF-8;
// nullopt when it does not convert.
std::optional<std::string> decode_code_page(std::string_view bytes, unsigned code_page);

namespace detail {
// The platform's converter for a text with non-ASCII characters, in a code page other
// than UTF-8 (code_page_win32.cpp, code_page_posix.cpp).
std::optional<std::string> encode_code_page_non_ascii(std::u16string_view text,
                                                      uint32_t code_page);
}  // namespace detail

}  // namespace kestrane
