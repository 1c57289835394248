/*
 * Maps the command line to a mode and the one argument that mode takes, ignoring further words.
 */
#include "app/modes.h"

#include <array>
#include <utility>

namespace kestrane {

ModeChoice choose_mode(const std::vector<std::string>& arguments) {
  // An empty vector also lands here, so arguments[1] below is always present.
  if (arguments.size() < 2) return {Mode::Tray, {}};
  const std::string& word = arguments[1];
  const bool has_next = arguments.size() > 2;

  // Exact, case-sensitive comparison in table order.
  static constexpr std::array<std::pair<std::string_view, Mode>, 6> kModes = {{
      {"about", Mode::About},
      {"join_prompt", Mode::JoinPrompt},
      {"diagnose", Mode::Diagnose},
      {"moon", Mode::Moon},
      {"planet", Mode::Planet},
      {"copy_authtoken", Mode::CopyAuthtoken},
  }};
  for (const auto& [name, mode] : kModes) {
    if (word != name) continue;
    switch (mode) {
      case Mode::About:
        return {mode, has_next ? arguments[2] : "???"};
      case Mode::CopyAuthtoken:
        // Only a missing word counts: an empty destination is still passed on as CopyAuthtoken.
        if (!has_next) return {Mode::CopyAuthtokenWithoutDestination, {}};
        return {mode, arguments[2]};
      default:
        return {mode, {}};
    }
  }
  // Matching is exact, so "About" ends here with "About" as its argument.
  return {Mode::Unrecognized, word};
}

bool runs_per_user_startup(Mode mode) {
  // Unrecognized words still get true.
  return mode != Mode::CopyAuthtoken && mode != Mode::CopyAuthtokenWithoutDestination;
}

}  // namespace kestrane
