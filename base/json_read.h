#pragma once
// Reading JSON text from outside (service answers, our own files) without exceptions and
// without letting deep nesting reach code that walks values recursively.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrane {

using Json = nlohmann::json;

// Arrays and objects nested deeper than this make the whole text unreadable. nlohmann's
// copy and dump recurse, and so do the fingerprint and the compact writer.
inline constexpr size_t kMaxJsonDepth = 128;

// Exactly one JSON value, white space around it and one UTF-8 byte-order mark at the very
// start allowed. nullopt when the text is not
// JSON, has anything after the value or nests deeper than kMaxJsonDepth. The text must be
// valid UTF-8 for strings inside it to be accepted.
std::optional<Json> parse_json_text(std::string_view text);

// A service answer body: invalid UTF-8 becomes U+FFFD, then parse_json_text; null when that
// fails (an empty body included).
Json parse_answer(std::string_view body);

}  // namespace kestrane
