// The fingerprint decides whether the tray redraws: it must be defined for every answer,
// ignore "clock" and "netconfRevision" wherever they stand, and agree with the value the
// compact writer's text reads back to.

#include "base/compact_json.h"
#include "base/fingerprint.h"
#include "base/json_read.h"
#include "fuzz_support.h"

using namespace kestrane;

namespace {

// Gives every ignored member a new value, at any depth, without recursion.
void bump_ignored_members(Json& root) {
  std::vector<Json*> todo{&root};
  while (!todo.empty()) {
    Json* value = todo.back();
    todo.pop_back();
    if (value->is_object()) {
      for (auto& [key, member] : value->items()) {
        if (key == "clock" || key == "netconfRevision") {
          member = Json::array({member, "changed"});
        } else {
          todo.push_back(&member);
        }
      }
    } else if (value->is_array()) {
      for (Json& element : *value) todo.push_back(&element);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Json value = parse_answer(text);
  const uint64_t print = fingerprint(value);

  if (const std::optional<std::string> written = compact_json(value)) {
    const std::optional<Json> back = parse_json_text(*written);
    fuzz::require(back.has_value(), "compact text does not read back");
    fuzz::require(fingerprint(*back) == print, "fingerprint changed across a write and read");
  }

  // An ignored member replaced by something one level deeper may pass the depth limit; the
  // fingerprint must still be the same, and must not care about the limit at all.
  bump_ignored_members(value);
  fuzz::require(fingerprint(value) == print, "clock or netconfRevision changed the fingerprint");
  return 0;
}
