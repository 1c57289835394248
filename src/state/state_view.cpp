#include "state/state_view.h"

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

}  // namespace kestrane
