#pragma once
// UTF-8 <-> UTF-16 conversion and UTF-8 validation. The program keeps text as UTF-8
// internally; UTF-16 exists only at the Win32 boundary (see wide_win32.h).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane {

// Strict: nullopt when the input holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// Lossy: every unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// Invalid UTF-8 sequences become U+FFFD (one per maximal invalid subpart).
std::u16string utf8_to_utf16(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences replaced by U+FFFD, one per maximal invalid subpart.
std::string sanitize_utf8(std::string_view bytes);

// The longest leading part of `text` that takes at most `max_units` UTF-16 units, cut
// between characters (invalid sequences become U+FFFD, as in utf8_to_utf16).
std::string cut_to_utf16_units(std::string_view text, size_t max_units);

// Appends the UTF-8 form of one code point (assumed to be a scalar value).
void append_utf8(std::string& out, char32_t cp);

}  // namespace kestrane
