#pragma once
// What one redraw of the tray shows, read from the client in one go: the menu, the icon,
// the tooltip and the sign-on notices of a pass all come from the same answers, never from
// two states with a poll landing in between.

#include <string>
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
  // The joins started from the menu that the service does not list yet, in the order they
  // were started; filled by reconcile_view.
  std::vector<std::string> pending_joins;
};

// Takes the state lock once, copies the answers and the saved-network table, and makes the
// view of them with the lock released.
StateView read_state_view(const AppState& state);

// Brings the tray's own records in line with a view about to be shown, then copies the
// pending joins into it. While connected, a network the view lists as joined is no longer
// pending, and one whose status is OK leaves the sign-on records, so that it is announced
// again when it next needs sign-on. Not connected, the records are left as they are.
// Takes each record's lock once, on its own.
void reconcile_view(const AppState& state, StateView& view);

}  // namespace kestrane
