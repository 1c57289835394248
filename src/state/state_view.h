#pragma once
// What one redraw of the tray shows, read from the client in one go: the menu, the icon,
// the tooltip and the sign-on notices of a pass all come from the same answers, never from
// two states with a poll landing in between.

#include <string>
#include <utility>
#include <vector>

#include "service/saved_networks.h"
#include "state/app_state.h"

namespace kestrane {

struct StateView {
  bool connected = false;
  std::string address;  // the "status" answer's values, empty when missing or not text
  std::string version;
  Json network_answer;  // the "network" answer as it came (null when there is none)
  // Its objects that have a string "id", sorted by it.
  std::vector<std::pair<std::string, Json>> networks;
  // The saved-network table's valid records (16-character ids), sorted by id.
  std::vector<SavedNetwork> saved;
};

// Takes the state lock once, copies the answers and the saved-network table, and makes the
// view of them with the lock released.
StateView read_state_view(const AppState& state);

}  // namespace kestrane
