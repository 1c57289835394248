#include "state/state_view.h"

#include <algorithm>
#include <set>
#include <utility>

#include "service/service_interface.h"

namespace kestrane {

StateView read_state_view(const AppState& state) {
  StateView view;
  Json status_answer;
  Json network_answer;
  Json saved_table;
  state.client->with([&](std::unique_ptr<ServiceClient>& client) {
    view.connected = client->connected();
    const auto status = client->snapshot.find(service::kStatusPath);
    if (status != client->snapshot.end()) status_answer = *status;
    const auto network = client->snapshot.find(service::kNetworkPath);
    if (network != client->snapshot.end()) network_answer = *network;
    saved_table = client->saved_networks;
  });
  view.node = parse_node_status(status_answer);
  NetworkAnswer networks = parse_network_answer(network_answer);
  view.networks = std::move(networks.networks);
  view.sign_on_requests = std::move(networks.sign_on_requests);
  view.saved = saved_network_list(saved_table);
  return view;
}

void reconcile_view(const AppState& state, StateView& view) {
  if (view.connected) {
    state.pending_joins->with([&](std::vector<std::string>& pending) {
      for (const Network& network : view.networks) {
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
