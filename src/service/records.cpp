/*
 * Reads single members of a JSON value, giving nothing instead of throwing when the type is wrong.
 * Each typed reader goes through field(), which alone deals with non-objects. Returned pointers
 * point into the caller's JSON and must not outlive it.
 */
#include "service/records.h"

#include <limits>

namespace kestrane {

const Json* field(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_field(const Json& object, std::string_view key) {
  const Json* v = field(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get_ref<const std::string&>();
}

std::optional<bool> bool_field(const Json& object, std::string_view key) {
  const Json* v = field(object, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<int64_t> int_field(const Json& object, std::string_view key) {
  const Json* v = field(object, key);
  if (!v) return std::nullopt;
  // This case comes first because is_number_integer() is true for unsigned values too, and reading
  // one above INT64_MAX as signed would turn it negative.
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

const Json* array_field(const Json& object, std::string_view key) {
  const Json* v = field(object, key);
  return v && v->is_array() ? v : nullptr;
}

const Json* object_field(const Json& object, std::string_view key) {
  const Json* v = field(object, key);
  return v && v->is_object() ? v : nullptr;
}

}  // namespace kestrane
