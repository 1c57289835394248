// The compact writer: whatever it writes reads back to an equal value, and writing that
// again gives the same bytes (saved settings are compared as text).

#include "base/compact_json.h"
#include "base/json_read.h"
#include "base/utf.h"
#include "fuzz_support.h"

using namespace kestrane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Json> value = parse_json_text(text);
  if (!value) return 0;

  const std::optional<std::string> first = compact_json(*value);
  if (!first) return 0;  // a non-finite number
  fuzz::require(is_valid_utf8(*first), "written text is not UTF-8");
  // No white space between tokens, no raw control character inside a string.
  bool in_string = false;
  for (size_t i = 0; i < first->size(); ++i) {
    const auto c = static_cast<unsigned char>((*first)[i]);
    if (in_string) {
      fuzz::require(c >= 0x20, "raw control character in a string");
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else {
      fuzz::require(c != ' ' && c != '\n' && c != '\r' && c != '\t', "white space outside a string");
      in_string = c == '"';
    }
  }

  const std::optional<Json> back = parse_json_text(*first);
  fuzz::require(back.has_value(), "written text does not read back");
  fuzz::require(*back == *value, "value changed across a write and read");
  const std::optional<std::string> second = compact_json(*back);
  fuzz::require(second.has_value() && *second == *first, "second write differs from the first");
  return 0;
}
