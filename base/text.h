#pragma once
// Small text helpers shared by every layer.

#include <string>
#include <string_view>

namespace kestrane {

// Removes leading and trailing Unicode white space (White_Space property) from UTF-8 text.
std::string_view trim(std::string_view text);

std::string to_lower_ascii(std::string_view text);

}  // namespace kestrane
