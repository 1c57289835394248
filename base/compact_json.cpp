/*
 * Writes a JSON value by recursion, each call appending to one shared string. A false from any
 * level passes straight up and leaves partial text behind, which compact_json drops by returning
 * nullopt. Only numbers go through the library's own dump; strings and containers are written
 * here.
 */
#include "base/compact_json.h"

#include <cmath>

#include "base/json_read.h"
#include "base/utf.h"

namespace kestrane {
namespace {

bool write_string(std::string& out, const std::string& text) {
  if (!is_valid_utf8(text)) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return true;
}

bool write_value(std::string& out, const Json& value, size_t depth) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; return true;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return true;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: out += value.dump(); return true;
    case Json::value_t::number_float:
      // The library would write null for infinity or NaN, silently changing the value.
      if (!std::isfinite(value.get<double>())) return false;
      out += value.dump();
      return true;
    case Json::value_t::string: return write_string(out, value.get_ref<const std::string&>());
    case Json::value_t::array: {
      // Depth counts the enclosing containers, so exactly kMaxJsonDepth nested ones are written
      // and one more is refused, which also bounds the recursion.
      if (depth >= kMaxJsonDepth) return false;
      out.push_back('[');
      bool first = true;
      for (const Json& element : value) {
        if (!first) out.push_back(',');
        first = false;
        if (!write_value(out, element, depth + 1)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Json::value_t::object: {
      if (depth >= kMaxJsonDepth) return false;
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        if (!write_string(out, key)) return false;
        out.push_back(':');
        if (!write_value(out, member, depth + 1)) return false;
      }
      out.push_back('}');
      return true;
    }
    // Neither kind has a JSON form.
    case Json::value_t::binary:
    case Json::value_t::discarded: return false;
  }
  return false;
}

}  // namespace

std::optional<std::string> compact_json(const Json& value) {
  std::string out;
  if (!write_value(out, value, 0)) return std::nullopt;
  return out;
}

}  // namespace kestrane
