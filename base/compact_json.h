#pragma once
// The one JSON writing style of the program: no white space, object keys in ascending byte
// order (nlohmann's std::map keeps them so), strings escaped with \" \\ \b \f \n \r \t and
// \u00xx (lower-case hex) for the other characters below U+0020, everything else as its
// UTF-8 bytes. Numbers are written as nlohmann writes them: integers in decimal, floating
// point numbers in the shortest form that reads back to the same double.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrane {

using Json = nlohmann::json;

// nullopt when the value cannot be written: a string that is not valid UTF-8, a number
// that is not finite, or nesting deeper than kMaxJsonDepth.
std::optional<std::string> compact_json(const Json& value);

}  // namespace kestrane
