#pragma once
// Milliseconds since 1970-01-01 UTC as local time, "%Y-%m-%d %H:%M:%S".

#include <cstdint>
#include <optional>
#include <string>

namespace kestrane {

// nullopt when the value cannot be converted to a local calendar time.
std::optional<std::string> format_local_time_ms(int64_t ms_since_epoch);

}  // namespace kestrane
