#pragma once
// Typed access to the fields of the service's answers. A field that is missing or of
// another JSON type counts as absent, the same way for every reader.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrane {

using Json = nlohmann::json;

// Null when `object` is not an object or has no member `key`.
const Json* field(const Json& object, std::string_view key);

std::optional<std::string> string_field(const Json& object, std::string_view key);
std::optional<bool> bool_field(const Json& object, std::string_view key);
// Integers only; an unsigned value above INT64_MAX counts as absent.
std::optional<int64_t> int_field(const Json& object, std::string_view key);
const Json* array_field(const Json& object, std::string_view key);
const Json* object_field(const Json& object, std::string_view key);

}  // namespace kestrane
