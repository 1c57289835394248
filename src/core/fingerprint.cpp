/*
 * Reduces a JSON value to a 64-bit checksum, so that two answers can be compared without keeping
 * both. One running CRC is threaded through a depth-first walk, which makes the order of array
 * elements count.
 */
#include "core/fingerprint.h"

#include <string_view>

#include "core/crc64.h"

namespace kestrane {
namespace {

bool ignored_member(std::string_view key) { return key == "clock" || key == "netconfRevision"; }

// Recursion is bounded: values come from parse_json_text, which refuses deep nesting.
uint64_t feed(uint64_t crc, const Json& value) {
  // The zero byte sets neighbouring values apart: without it ["ab","c"] and ["a","bc"] would feed
  // the same bytes. The explicit length is needed, since a plain "\0" would give an empty view.
  crc = crc64_update(crc, std::string_view("\0", 1));
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary: return crc;
    case Json::value_t::boolean:
      return crc64_update(crc, value.get<bool>() ? std::string_view("\1", 1)
                                                 : std::string_view("\0", 1));
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    // Numbers are fed as their JSON text, so 1 and 1.0 differ.
    case Json::value_t::number_float: return crc64_update(crc, value.dump());
    case Json::value_t::string: return crc64_update(crc, value.get_ref<const std::string&>());
    case Json::value_t::array:
      for (const Json& element : value) crc = feed(crc, element);
      return crc;
    case Json::value_t::object:
      for (const auto& [key, member] : value.items()) {
        crc = crc64_update(crc, key);
        // Only the member's value is skipped. Its key has been fed already, so a new "clock" value
        // leaves the fingerprint alone, while adding or removing the member changes it.
        if (!ignored_member(key)) crc = feed(crc, member);
      }
      return crc;
  }
  return crc;
}

}  // namespace

uint64_t fingerprint(const Json& value) { return feed(0, value); }

}  // namespace kestrane
