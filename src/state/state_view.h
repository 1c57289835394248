#pragma once
// What one redraw of the tray shows, read from the client in one go: the menu, the icon,
// the tooltip and the sign-on notices of a pass all come from the same answers, never from
// two states with a poll landing in between.

#include <vector>

#include "service/saved_networks.h"
#include "service/service_data.h"
#include "state/app_state.h"

namespace kestrane {

struct StateView {
  bool connected = false;
  NodeStatus node;
  std::vector<Network> networks;  // sorted by id
  std::vector<SignOnRequest> sign_on_requests;
  // The saved-network table's valid records (16-character ids), sorted by id.
  std::vector<SavedNetwork> saved;
};

// Takes the state lock once, copies the answers and the saved-network table, and makes the
// view of them with the lock released.
StateView read_state_view(const AppState& state);

}  // namespace kestrane
