/*
 * Formats a millisecond timestamp in the machine's time zone, with an empty result on failure.
 */
#include "base/local_time.h"

#include <ctime>

namespace kestrane {

std::optional<std::string> format_local_time_ms(int64_t ms_since_epoch) {
  // The milliseconds are cut off, not rounded: 1999 becomes second 1.
  const std::time_t seconds = static_cast<std::time_t>(ms_since_epoch / 1000);
  std::tm local{};
#ifdef _WIN32
  // Takes its arguments in the opposite order to localtime_r and returns zero on success.
  if (localtime_s(&local, &seconds) != 0) return std::nullopt;
#else
  if (!localtime_r(&seconds, &local)) return std::nullopt;
#endif
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  if (n == 0) return std::nullopt;
  return std::string(buffer, n);
}

}  // namespace kestrane
