#pragma once
// The join prompt: the user types a network ID; OK hands it to the tray process as one line
// on standard output.

#include <string>
#include <string_view>

namespace kestrane {

inline constexpr size_t kNetworkIdLength = 16;

// Keeps what can be part of a network ID: the characters 0-9 and a-f in their order, with
// A-F lower-cased, at most the first 16 of them. Lower-casing the whole text with the full
// Unicode mappings first would change nothing more: no other character has a lower-case
// form in 0-9a-f (U+212A KELVIN SIGN becomes "k", U+0130 becomes "i" and a combining dot,
// full-width Ａ becomes full-width ａ), so every other character is dropped either way.
// Idempotent.
std::string filter_network_id(std::string_view text);

// "!!!JOIN" + id + LF.
std::string join_result_line(std::string_view network_id);

}  // namespace kestrane
