/*
 * Walks a JSON value depth first and threads one running CRC through the recursion, so the order
 * of the bytes counts as well as the bytes themselves. Integers are written into a stack buffer
 * and strings are read in place.
 */
#include "base/fingerprint.h"

#include <charconv>
#include <string_view>

#include "base/crc64.h"

namespace kestrane {
namespace {

bool ignored_member(std::string_view key) { return key == "clock" || key == "netconfRevision"; }

// The same text as dump() gives, without a string per number.
template <typename Int>
uint64_t feed_decimal(uint64_t crc, Int number) {
  // A 64-bit integer needs at most 20 characters, sign included, so to_chars cannot run out of
  // room and its error code goes unread.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  return crc64_update(crc, std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

// Recursion is bounded: values come from parse_json_text, which refuses deep nesting.
uint64_t feed(uint64_t crc, const Json& value) {
  // Marks where a value starts: without it [1,23] and [12,3] would feed the same digits. The
  // length is explicit because a view made from "\0" alone would be empty.
  crc = crc64_update(crc, std::string_view("\0", 1));
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary: return crc;
    case Json::value_t::boolean:
      return crc64_update(crc, value.get<bool>() ? std::string_view("\1", 1)
                                                 : std::string_view("\0", 1));
    case Json::value_t::number_integer: return feed_decimal(crc, value.get<int64_t>());
    case Json::value_t::number_unsigned: return feed_decimal(crc, value.get<uint64_t>());
    case Json::value_t::number_float: return crc64_update(crc, value.dump());
    case Json::value_t::string: return crc64_update(crc, value.get_ref<const std::string&>());
    case Json::value_t::array:
      for (const Json& element : value) crc = feed(crc, element);
      return crc;
    case Json::value_t::object:
      for (const auto& [key, member] : value.items()) {
        // The key is fed before the check, so a "clock" member that appears or vanishes still
        // reaches the CRC; just its value is left out.
        crc = crc64_update(crc, key);
        if (!ignored_member(key)) crc = feed(crc, member);
      }
      return crc;
  }
  return crc;
}

}  // namespace

uint64_t fingerprint(const Json& value) { return feed(0, value); }

}  // namespace kestrane
