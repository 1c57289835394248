/*
 * Polls the service over HTTP, keeps its last changed answers and sends the queued writes. A poll
 * or flush has three steps: begin copies the credentials and moves the transport into an exchange,
 * run makes the requests using that exchange alone, and finish puts a transport back and applies
 * the outcome. While http_ is out, another begin returns nullopt, so an exchange that was begun
 * has to be finished. Changes to answers, online state or the saved table raise changed_flag_.
 */
#include "service/service_client.h"

#include <algorithm>
#include <limits>

#include "base/fingerprint.h"
#include "base/json_read.h"
#include "service/service_interface.h"

namespace kestrane {

// The initialisers call functions of deps before deps_ takes it over. That holds because the class
// declares deps_ after http_ and saved_networks_; members are initialised in declaration order, so
// moving deps_ up would call emptied functions.
ServiceClient::ServiceClient(std::vector<std::string> endpoint_paths, ServiceEnvironment deps)
    : endpoints_(std::move(endpoint_paths)),
      changed_flag_(std::make_shared<std::atomic<bool>>(true)),
      http_(deps.make_transport()),
      saved_networks_(deps.load_saved_networks()),
      snapshot_(Json::object()),
      deps_(std::move(deps)) {
  // Later code indexes the table by network ID, which throws on a JSON array or number, so any
  // other shape is replaced here.
  if (!saved_networks_.is_object()) saved_networks_ = Json::object();
  saved_list_ = kestrane::saved_network_list(saved_networks_);
}

CreatedServiceClient create_service_client(std::vector<std::string> endpoints,
                                           ServiceEnvironment deps) {
  auto client = std::make_unique<ServiceClient>(std::move(endpoints), std::move(deps));
  // Copies the shared pointer before client is moved into the result; both then refer to one flag.
  auto flag = client->changed_flag();
  return {std::move(client), std::move(flag)};
}

// Held credentials are not enough: online_ turns true only when finish_poll sees a 200, so a
// client that has just found its token still counts as not connected.
bool ServiceClient::connected() const { return port_ != 0 && !token_.empty() && online_; }

void ServiceClient::rebuild_base_url() {
  // A colon marks an IPv6 host, which a URL needs in brackets to tell the address from the port.
  // The closing slash lets endpoint paths be appended as they are.
  const bool v6 = host_.find(':') != std::string::npos;
  base_url_ = "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_) + "/";
}

CredentialSearch ServiceClient::make_credential_search() {
  return CredentialSearch{deps_.load_credentials, credential_policy_.next_query(deps_.now())};
}

std::optional<CredentialSearch> ServiceClient::credential_search() {
  if (connected() || searching_) return std::nullopt;
  // Stays set until apply_credentials runs, so a search that was handed out and then dropped would
  // block all later ones.
  searching_ = true;
  return make_credential_search();
}

void ServiceClient::apply_credentials(const CredentialOutcome& outcome) {
  searching_ = false;
  // The policy hears of each outcome, also one without credentials, so this comes before the early
  // return.
  credential_policy_.on_search(outcome.report, deps_.now());
  const std::optional<Credentials>& found = outcome.credentials;
  if (!found || (found->token == token_ && found->port == port_)) return;
  token_ = found->token;
  port_ = found->port;
  rebuild_base_url();
}

void ServiceClient::refresh_credentials() {
  // Unlike credential_search, this searches even when connected. It runs in one call and so leaves
  // searching_ unset.
  if (searching_) return;
  const CredentialSearch search = make_credential_search();
  apply_credentials(search.load(search.query));
}

void ServiceClient::copy_saved_networks_to_snapshot() {
  snapshot_["saved_networks"] = saved_networks_;
}

void PollExchange::run() {
  answers.clear();
  bool have_token = !token.empty() && !base_url.empty();
  for (const std::string& endpoint : endpoints) {
    // Appended before the skip test, so answers[i] belongs to endpoints[i] even for endpoints not
    // asked; finish_poll pairs them by index.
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
      // Hashed here, in the phase that runs without the guard, so finish_poll has only two numbers
      // to compare.
      out.print = fingerprint(out.value);
    }
  }
}

void FlushExchange::run() {
  // The results of the requests are not kept; finish_flush learns what was taken, not what the
  // service accepted.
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
  if (port_ == 0 || token_.empty() || !http_) return std::nullopt;
  PollExchange exchange;
  exchange.token = token_;
  exchange.base_url = base_url_;
  exchange.endpoints = endpoints_;
  // Leaves http_ null, which is the mark that an exchange is under way.
  exchange.transport = std::move(http_);
  exchange.was_online = online_;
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
  credential_policy_.on_answer(exchange.token, settled);
  // A search made while the request was out may have found another token already.
  if (settled == AnswerClass::Refused && token_ == exchange.token) {
    token_.clear();
    port_ = 0;
  }
  bool answer_changed = false;
  // Endpoints are applied in order and the last one asked decides online_. Ok, Failed, Ok ends
  // online with error_count_ 0; Ok, Failed, Failed ends offline with error_count_ 2.
  for (size_t i = 0; i < exchange.answers.size() && i < exchange.endpoints.size(); ++i) {
    EndpointAnswer& answer = exchange.answers[i];
    switch (answer.kind) {
      case EndpointAnswer::Kind::Skipped:
        // Not asked, after a refusal in this poll: that refusal has been counted.
        break;
      case EndpointAnswer::Kind::NoAnswer:
        online_ = false;
        error_count_ = 0;
        break;
      case EndpointAnswer::Kind::Refused:
      case EndpointAnswer::Kind::Failed:
        // The token was settled above; a failure says nothing about it, and the next poll
        // reads the port again.
        online_ = false;
        if (error_count_ < std::numeric_limits<uint32_t>::max()) ++error_count_;
        break;
      case EndpointAnswer::Kind::Ok: {
        online_ = true;
        error_count_ = 0;
        const std::string& endpoint = exchange.endpoints[i];
        const auto it = fingerprints_.find(endpoint);
        // The same fingerprint as last time means nothing new to show: the stored answer stays and
        // no redraw is asked for.
        if (it != fingerprints_.end() && it->second == answer.print) break;
        fingerprints_[endpoint] = answer.print;
        store_answer(endpoint, std::move(answer.value));
        changed_flag_->store(true);
        answer_changed = true;
        break;
      }
    }
  }
  if (online_ != exchange.was_online) changed_flag_->store(true);
  if (!online_) {
    // A fresh transport drops pooled connections that may point at a dead service; the old
    // one stays with the exchange and is closed by its owner.
    http_ = deps_.make_transport();
    if (host_ == "127.0.0.1") {
      host_ = "::1";
    } else if (host_ == "::1") {
      host_ = "127.0.0.1";
    }
    rebuild_base_url();
  } else {
    http_ = std::move(exchange.transport);
  }
  if (answer_changed) copy_saved_networks_to_snapshot();
}

std::optional<FlushExchange> ServiceClient::begin_flush() {
  if (port_ == 0 || token_.empty() || !http_) return std::nullopt;
  if (pending_posts_.empty() && pending_deletes_.empty()) return std::nullopt;
  FlushExchange exchange;
  exchange.token = token_;
  exchange.base_url = base_url_;
  exchange.posts.assign(std::make_move_iterator(pending_posts_.begin()),
                        std::make_move_iterator(pending_posts_.end()));
  exchange.deletes.assign(std::make_move_iterator(pending_deletes_.begin()),
                          std::make_move_iterator(pending_deletes_.end()));
  // Moving the elements out leaves emptied ones in the queues, so they are cleared before anything
  // new is queued.
  pending_posts_.clear();
  pending_deletes_.clear();
  exchange.transport = std::move(http_);
  // Counted until finish_flush, so flush_guarded can report Busy for writes that are no longer in
  // a queue.
  ++flushes_in_flight_;
  return exchange;
}

bool ServiceClient::finish_flush(FlushExchange& exchange) {
  // The test keeps the unsigned count from wrapping below zero.
  if (flushes_in_flight_ > 0) --flushes_in_flight_;
  http_ = std::move(exchange.transport);
  const bool took = !exchange.posts.empty() || !exchange.deletes.empty();
  if (took) changed_flag_->store(true);
  return took;
}

void ServiceClient::poll() {
  // This guard takes no lock and just calls the step on this client; the caller must already hold
  // whatever lock protects it.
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
  pending_posts_.push_back({network_item_path(network_id), std::move(body)});
}

// The body is built now, but nothing is sent until a flush. Two changes to one flag are both
// queued and go out in the order they were made.
void ServiceClient::queue_permission(std::string_view network_id, NetworkFlag flag, bool value,
                                     BodyLayout layout) {
  pending_posts_.push_back(
      {network_item_path(network_id), permission_body(flag, value, layout)});
}

void ServiceClient::queue_leave(std::string_view network_id) {
  pending_deletes_.push_back(network_item_path(network_id));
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
  // Elements with equal ids may come out in either order, since std::sort is not stable.
  std::sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return list;
}

void ServiceClient::store_answer(const std::string& endpoint, Json answer) {
  // Has to come before the move below, which empties answer.
  answers_.take(endpoint, answer);
  snapshot_[endpoint] = std::move(answer);
}

// Walks down one object per key. With {"a": {"b": 5}}, the key a moves current to the inner object
// and b sets result to 5; a further key finds current null and clears result again. An array
// counts as a value: it can be returned whole but not entered. No keys at all give null.
Json ServiceClient::snapshot_value(std::initializer_list<std::string_view> keys) const {
  const Json* result = nullptr;
  const Json* current = &snapshot_;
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

// To be called after each edit of saved_networks_: the list and the snapshot hold copies that
// would go stale. The flag is raised last, when both copies and the store call are done.
void ServiceClient::after_saved_networks_change() {
  saved_list_ = kestrane::saved_network_list(saved_networks_);
  copy_saved_networks_to_snapshot();
  deps_.store_saved_networks(saved_networks_);
  changed_flag_->store(true);
}

void ServiceClient::remember_saved_network(const SavedNetwork& network) {
  saved_networks_[network.id] = saved_network_record(network);
  after_saved_networks_change();
}

void ServiceClient::forget_saved_network(std::string_view id) {
  // An unknown id leaves the table as it is, yet the table is still stored and the flag raised.
  const auto it = saved_networks_.find(id);
  if (it != saved_networks_.end()) saved_networks_.erase(it);
  after_saved_networks_change();
}

}  // namespace kestrane
