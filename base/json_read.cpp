#include "base/json_read.h"

#include "base/utf.h"

namespace kestrane {
namespace {

// The bracket depth of the text, strings skipped. Exact for valid JSON, which is the only
// case where it matters: invalid text is refused by the parser anyway. Stops counting as
// soon as the limit is passed.
bool nests_too_deep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<Json> parse_json_text(std::string_view text) {
  // nlohmann's lexer takes a NUL byte for the end of the input and ignores what follows, so
  // "[]\0junk" would pass. A raw NUL is never valid JSON, so the text is refused outright.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (nests_too_deep(text)) return std::nullopt;
  // nlohmann skips one UTF-8 byte-order mark at the very start and refuses one anywhere
  // else. Wanted: older Notepad writes the mark in front of a saved_networks.json it has
  // edited, and the user's networks must survive that; an answer with one reads as well.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Json parse_answer(std::string_view body) {
  return parse_json_text(sanitize_utf8(body)).value_or(Json());
}

}  // namespace kestrane
