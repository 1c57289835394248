#pragma once
// The Chinese text shown for a network's status code.

#include <string>
#include <string_view>

namespace kestrane {

// Exact, case-sensitive; unknown codes are shown as they are.
std::string status_text(std::string_view status);

}  // namespace kestrane
