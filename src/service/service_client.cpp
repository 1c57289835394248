#include "service/service_client.h"

#include <algorithm>
#include <limits>

#include "core/fingerprint.h"
#include "core/json_read.h"
#include "service/service_interface.h"

namespace kestrane {

ServiceClient::ServiceClient(std::vector<std::string> endpoint_paths, ServiceDependencies deps)
    : endpoints(std::move(endpoint_paths)),
      changed_flag(std::make_shared<std::atomic<bool>>(true)),
      http(deps.make_transport()),
      saved_networks(deps.load_saved_networks()),
      snapshot(Json::object()),
      deps_(std::move(deps)) {
  if (!saved_networks.is_object()) saved_networks = Json::object();
}

CreatedServiceClient create_service_client(std::vector<std::string> endpoints,
                                           ServiceDependencies deps) {
  auto client = std::make_unique<ServiceClient>(std::move(endpoints), std::move(deps));
  auto flag = client->changed_flag;
  return {std::move(client), std::move(flag)};
}

bool ServiceClient::connected() const { return port != 0 && !token.empty() && online; }

void ServiceClient::rebuild_base_url() {
  const bool v6 = host.find(':') != std::string::npos;
  base_url = "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

void ServiceClient::refresh_credentials() {
  bool allow_elevation = false;
  if (token.empty()) {
    if (elevation_budget > std::numeric_limits<int64_t>::min()) --elevation_budget;
    allow_elevation = elevation_budget > 0;
  }
  const std::optional<Credentials> found = deps_.load_credentials(allow_elevation);
  if (!found || (found->token == token && found->port == port)) return;
  token = found->token;
  port = found->port;
  rebuild_base_url();
}

void ServiceClient::copy_saved_networks_to_snapshot() {
  snapshot["saved_networks"] = saved_networks;
}

std::optional<HttpResponse> ServiceClient::send(std::string_view method,
                                                const std::string& path,
                                                const std::string* body) {
  return http->request(method, base_url + path, token, body);
}

void ServiceClient::poll() {
  if (!connected()) {
    refresh_credentials();
    copy_saved_networks_to_snapshot();
    if (port == 0 || token.empty()) return;
  }
  const bool was_online = online;
  bool answer_changed = false;
  for (const std::string& endpoint : endpoints) {
    if (token.empty() || base_url.empty()) {
      online = false;
      error_count = 0;
      continue;
    }
    const std::optional<HttpResponse> answer = send("GET", endpoint, nullptr);
    if (!answer) {
      online = false;
      error_count = 0;
      continue;
    }
    if (answer->status != 200) {
      online = false;
      if (error_count < std::numeric_limits<uint32_t>::max()) ++error_count;
      token.clear();
      port = 0;
      continue;
    }
    Json value = parse_answer(answer->body);
    online = true;
    error_count = 0;
    const uint64_t print = fingerprint(value);
    const auto it = fingerprints.find(endpoint);
    if (it != fingerprints.end() && it->second == print) continue;
    fingerprints[endpoint] = print;
    snapshot[endpoint] = std::move(value);
    changed_flag->store(true);
    answer_changed = true;
  }
  if (online != was_online) changed_flag->store(true);
  if (!online) {
    // A fresh transport drops pooled connections that may point at a dead service.
    http = deps_.make_transport();
    if (host == "127.0.0.1") {
      host = "::1";
    } else if (host == "::1") {
      host = "127.0.0.1";
    }
    rebuild_base_url();
  }
  if (answer_changed) copy_saved_networks_to_snapshot();
}

bool ServiceClient::flush_pending() {
  if (!connected()) {
    refresh_credentials();
    if (port == 0 || token.empty()) return false;
  }
  bool took = false;
  while (!pending_posts.empty()) {
    const PendingPost post = std::move(pending_posts.front());
    pending_posts.pop_front();
    took = true;
    if (!token.empty() && !base_url.empty()) send("POST", post.path, &post.body);
  }
  while (!pending_deletes.empty()) {
    const std::string path = std::move(pending_deletes.front());
    pending_deletes.pop_front();
    took = true;
    send("DELETE", path, nullptr);
  }
  if (took) changed_flag->store(true);
  return took;
}

std::vector<std::pair<std::string, Json>> ServiceClient::networks() const {
  std::vector<std::pair<std::string, Json>> list;
  const auto it = snapshot.find(service::kNetworkPath);
  if (it == snapshot.end() || !it->is_array()) return list;
  for (const Json& element : *it) {
    if (!element.is_object()) continue;
    const auto id = element.find("id");
    if (id == element.end() || !id->is_string()) continue;
    list.emplace_back(id->get<std::string>(), element);
  }
  std::sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return list;
}

Json ServiceClient::snapshot_value(std::initializer_list<std::string_view> keys) const {
  const Json* result = nullptr;
  const Json* current = &snapshot;
  for (const std::string_view key : keys) {
    if (!current) {
      result = nullptr;
      continue;
    }
    const auto it = current->find(key);
    if (it == current->end()) {
      result = nullptr;
    } else if (it->is_object()) {
      current = &*it;
    } else {
      result = &*it;
      current = nullptr;
    }
  }
  return result ? *result : Json();
}

void ServiceClient::after_saved_networks_change() {
  copy_saved_networks_to_snapshot();
  deps_.store_saved_networks(saved_networks);
  changed_flag->store(true);
}

void ServiceClient::remember_saved_network(const SavedNetwork& network) {
  saved_networks[network.id] = saved_network_record(network);
  after_saved_networks_change();
}

void ServiceClient::forget_saved_network(std::string_view id) {
  const auto it = saved_networks.find(id);
  if (it != saved_networks.end()) saved_networks.erase(it);
  after_saved_networks_change();
}

}  // namespace kestrane
