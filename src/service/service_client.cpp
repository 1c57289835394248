#include "service/service_client.h"

#include <algorithm>
#include <limits>

#include "base/fingerprint.h"
#include "base/json_read.h"
#include "service/service_interface.h"

namespace kestrane {

ServiceClient::ServiceClient(std::vector<std::string> endpoint_paths, ServiceEnvironment deps)
    : endpoints(std::move(endpoint_paths)),
      changed_flag(std::make_shared<std::atomic<bool>>(true)),
      http(deps.make_transport()),
      saved_networks(deps.load_saved_networks()),
      snapshot(Json::object()),
      deps_(std::move(deps)) {
  if (!saved_networks.is_object()) saved_networks = Json::object();
}

CreatedServiceClient create_service_client(std::vector<std::string> endpoints,
                                           ServiceEnvironment deps) {
  auto client = std::make_unique<ServiceClient>(std::move(endpoints), std::move(deps));
  auto flag = client->changed_flag;
  return {std::move(client), std::move(flag)};
}

bool ServiceClient::connected() const { return port != 0 && !token.empty() && online; }

void ServiceClient::rebuild_base_url() {
  const bool v6 = host.find(':') != std::string::npos;
  base_url = "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

CredentialSearch ServiceClient::make_credential_search() {
  return CredentialSearch{deps_.load_credentials, credential_policy.next_query(deps_.now())};
}

std::optional<CredentialSearch> ServiceClient::credential_search() {
  if (connected() || searching_) return std::nullopt;
  searching_ = true;
  return make_credential_search();
}

void ServiceClient::apply_credentials(const CredentialOutcome& outcome) {
  searching_ = false;
  credential_policy.on_search(outcome.report, deps_.now());
  const std::optional<Credentials>& found = outcome.credentials;
  if (!found || (found->token == token && found->port == port)) return;
  token = found->token;
  port = found->port;
  rebuild_base_url();
}

void ServiceClient::refresh_credentials() {
  if (searching_) return;
  const CredentialSearch search = make_credential_search();
  apply_credentials(search.load(search.query));
}

void ServiceClient::copy_saved_networks_to_snapshot() {
  snapshot["saved_networks"] = saved_networks;
}

void PollExchange::run() {
  answers.clear();
  bool have_token = !token.empty() && !base_url.empty();
  for (const std::string& endpoint : endpoints) {
    EndpointAnswer& out = answers.emplace_back();
    if (!have_token) continue;  // Skipped
    const std::optional<HttpResponse> answer =
        transport->request("GET", base_url + endpoint, token, nullptr);
    if (!answer) {
      out.kind = EndpointAnswer::Kind::NoAnswer;
    } else if (classify_answer(answer->status) == AnswerClass::Refused) {
      // The client drops its token on this answer, so the endpoints after it go unasked.
      out.kind = EndpointAnswer::Kind::Refused;
      have_token = false;
    } else if (answer->status != 200) {
      out.kind = EndpointAnswer::Kind::Failed;
    } else {
      out.kind = EndpointAnswer::Kind::Ok;
      out.value = parse_answer(answer->body);
      out.print = fingerprint(out.value);
    }
  }
}

void FlushExchange::run() {
  for (const PendingPost& post : posts) {
    if (!token.empty() && !base_url.empty()) {
      transport->request("POST", base_url + post.path, token, &post.body);
    }
  }
  for (const std::string& path : deletes) {
    transport->request("DELETE", base_url + path, token, nullptr);
  }
}

std::optional<PollExchange> ServiceClient::begin_poll(bool credentials_searched) {
  if (credentials_searched) copy_saved_networks_to_snapshot();
  if (port == 0 || token.empty() || !http) return std::nullopt;
  PollExchange exchange;
  exchange.token = token;
  exchange.base_url = base_url;
  exchange.endpoints = endpoints;
  exchange.transport = std::move(http);
  exchange.was_online = online;
  return exchange;
}

void ServiceClient::finish_poll(PollExchange& exchange) {
  bool any_accepted = false;
  bool any_refused = false;
  for (const EndpointAnswer& answer : exchange.answers) {
    any_accepted = any_accepted || answer.kind == EndpointAnswer::Kind::Ok;
    any_refused = any_refused || answer.kind == EndpointAnswer::Kind::Refused;
  }
  // One poll settles its token one way (credential_policy.h): an endpoint refusing a token
  // that another accepted fails like any other error.
  const AnswerClass settled = settle_poll(any_accepted, any_refused);
  credential_policy.on_answer(exchange.token, settled);
  // A search made while the request was out may have found another token already.
  if (settled == AnswerClass::Refused && token == exchange.token) {
    token.clear();
    port = 0;
  }
  bool answer_changed = false;
  for (size_t i = 0; i < exchange.answers.size() && i < exchange.endpoints.size(); ++i) {
    EndpointAnswer& answer = exchange.answers[i];
    switch (answer.kind) {
      case EndpointAnswer::Kind::Skipped:
        // Not asked, after a refusal in this poll: that refusal has been counted.
        break;
      case EndpointAnswer::Kind::NoAnswer:
        online = false;
        error_count = 0;
        break;
      case EndpointAnswer::Kind::Refused:
      case EndpointAnswer::Kind::Failed:
        // The token was settled above; a failure says nothing about it, and the next poll
        // reads the port again.
        online = false;
        if (error_count < std::numeric_limits<uint32_t>::max()) ++error_count;
        break;
      case EndpointAnswer::Kind::Ok: {
        online = true;
        error_count = 0;
        const std::string& endpoint = exchange.endpoints[i];
        const auto it = fingerprints.find(endpoint);
        if (it != fingerprints.end() && it->second == answer.print) break;
        fingerprints[endpoint] = answer.print;
        snapshot[endpoint] = std::move(answer.value);
        changed_flag->store(true);
        answer_changed = true;
        break;
      }
    }
  }
  if (online != exchange.was_online) changed_flag->store(true);
  if (!online) {
    // A fresh transport drops pooled connections that may point at a dead service; the old
    // one stays with the exchange and is closed by its owner.
    http = deps_.make_transport();
    if (host == "127.0.0.1") {
      host = "::1";
    } else if (host == "::1") {
      host = "127.0.0.1";
    }
    rebuild_base_url();
  } else {
    http = std::move(exchange.transport);
  }
  if (answer_changed) copy_saved_networks_to_snapshot();
}

std::optional<FlushExchange> ServiceClient::begin_flush() {
  if (port == 0 || token.empty() || !http) return std::nullopt;
  if (pending_posts.empty() && pending_deletes.empty()) return std::nullopt;
  FlushExchange exchange;
  exchange.token = token;
  exchange.base_url = base_url;
  exchange.posts.assign(std::make_move_iterator(pending_posts.begin()),
                        std::make_move_iterator(pending_posts.end()));
  exchange.deletes.assign(std::make_move_iterator(pending_deletes.begin()),
                          std::make_move_iterator(pending_deletes.end()));
  pending_posts.clear();
  pending_deletes.clear();
  exchange.transport = std::move(http);
  ++flushes_in_flight_;
  return exchange;
}

bool ServiceClient::finish_flush(FlushExchange& exchange) {
  if (flushes_in_flight_ > 0) --flushes_in_flight_;
  http = std::move(exchange.transport);
  const bool took = !exchange.posts.empty() || !exchange.deletes.empty();
  if (took) changed_flag->store(true);
  return took;
}

void ServiceClient::poll() {
  poll_guarded([this](auto&& f) { return f(*this); });
}

bool ServiceClient::flush_pending() {
  return flush_guarded([this](auto&& f) { return f(*this); }) == FlushResult::Sent;
}

namespace {

std::string network_item_path(std::string_view network_id) {
  std::string path(service::kNetworkItemPrefix);
  path.append(network_id);
  return path;
}

}  // namespace

void ServiceClient::queue_join(std::string_view network_id, std::string body) {
  pending_posts.push_back({network_item_path(network_id), std::move(body)});
}

void ServiceClient::queue_permission(std::string_view network_id, NetworkFlag flag, bool value,
                                     BodyLayout layout) {
  pending_posts.push_back(
      {network_item_path(network_id), permission_body(flag, value, layout)});
}

void ServiceClient::queue_leave(std::string_view network_id) {
  pending_deletes.push_back(network_item_path(network_id));
}

std::vector<std::pair<std::string, Json>> networks_of(const Json& answer) {
  std::vector<std::pair<std::string, Json>> list;
  if (!answer.is_array()) return list;
  for (const Json& element : answer) {
    if (!element.is_object()) continue;
    const auto id = element.find("id");
    if (id == element.end() || !id->is_string()) continue;
    list.emplace_back(id->get<std::string>(), element);
  }
  std::sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return list;
}

ServiceAnswers ServiceClient::answers() const {
  ServiceAnswers answers;
  for (const auto& [path, answer] : snapshot.items()) answers.take(path, answer);
  return answers;
}

std::vector<SavedNetwork> ServiceClient::saved_network_list() const {
  return kestrane::saved_network_list(saved_networks);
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
