#pragma once
// The about box's text.

#include <string>
#include <string_view>

namespace kestrane {

// Lines joined by LF, starting with an empty line and with no LF at the end.
std::string about_text(std::string_view service_version);

}  // namespace kestrane
