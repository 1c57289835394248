/*
 * Reduces typed or pasted text to a network ID and frames an ID as the line for the tray.
 */
#include "dialogs/join_prompt.h"

namespace kestrane {

std::string filter_network_id(std::string_view text) {
  std::string id;
  for (char c : text) {
    // Counts kept characters, not input: "8A-5g" gives "8a5".
    if (id.size() == kNetworkIdLength) break;
    if (c >= 'A' && c <= 'F') {
      id.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      id.push_back(c);
    }
  }
  return id;
}

std::string join_result_line(std::string_view network_id) {
  return "!!!JOIN" + std::string(network_id) + "\n";
}

}  // namespace kestrane
