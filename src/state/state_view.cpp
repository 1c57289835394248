#include "state/state_view.h"

#include <algorithm>

#include "service/records.h"
#include "service/service_interface.h"

namespace kestrane {
namespace {

std::string text_or_empty(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::vector<SavedNetwork> saved_records(const Json& table) {
  std::vector<SavedNetwork> saved;
  if (!table.is_object()) return saved;
  for (const auto& [key, record] : table.items()) {
    auto id = string_field(record, "id");
    if (!record.is_object() || !id || id->size() != 16) continue;
    saved.push_back({*id, string_field(record, "name").value_or(""),
                     string_field(record, "settings").value_or("")});
  }
  std::stable_sort(saved.begin(), saved.end(),
                   [](const SavedNetwork& a, const SavedNetwork& b) { return a.id < b.id; });
  return saved;
}

}  // namespace

StateView read_state_view(const AppState& state) {
  StateView view;
  Json saved_table;
  state.client->with([&](std::unique_ptr<ServiceClient>& client) {
    view.connected = client->connected();
    view.address = text_or_empty(client->snapshot_value({service::kStatusPath, "address"}));
    view.version = text_or_empty(client->snapshot_value({service::kStatusPath, "version"}));
    const auto answer = client->snapshot.find(service::kNetworkPath);
    if (answer != client->snapshot.end()) view.network_answer = *answer;
    saved_table = client->saved_networks;
  });
  view.networks = networks_of(view.network_answer);
  view.saved = saved_records(saved_table);
  return view;
}

}  // namespace kestrane
