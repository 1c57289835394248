/*
 * Copies the client's answers for one redraw, then settles the tray's own join and sign-on records
 * against that copy. read_state_view must run first: reconcile_view relies on the connected flag
 * and the networks it fills in.
 */
#include "state/state_view.h"

#include <algorithm>
#include <set>
#include <utility>

#include "service/service_interface.h"

namespace kestrane {

StateView read_state_view(const AppState& state) {
  StateView view;
  state.client->with([&](ServiceClient& client) {
    view.connected = client.connected();
    const ServiceAnswers& answers = client.answers();
    view.node = answers.node;
    view.networks = answers.network.networks;
    view.sign_on_requests = answers.network.sign_on_requests;
    view.saved = client.saved_network_list();
  });
  return view;
}

void reconcile_view(const AppState& state, StateView& view) {
  if (view.connected) {
    state.pending_joins->with([&](std::vector<std::string>& pending) {
      for (const Network& network : view.networks) {
        // Removes every copy of the id, so a network queued twice leaves no entry behind.
        pending.erase(std::remove(pending.begin(), pending.end(), network.id), pending.end());
      }
    });
    state.sso_notified->with([&](std::set<std::string>& seen) {
      for (const Network& network : view.networks) {
        if (network.status() == service::kStatusOk) seen.erase(network.id);
      }
    });
  }
  view.pending_joins = state.pending_joins->with([](std::vector<std::string>& p) { return p; });
}

}  // namespace kestrane
