#pragma once
// The client of the service's local HTTP API: credentials, the snapshot of last answers with
// change detection, the write queues and the saved-network table.
//
// The client has no lock of its own: every operation is used under the lock that guards it
// (the state lock of the tray process, or a dialog's single thread). Its state is private:
// callers read what it knows through const accessors and change it through commands. poll and
// flush_pending block the calling thread for their requests. Where other threads share the
// client, poll_guarded and flush_guarded do the same work in phases: what the requests need
// is taken under the guard, the credential search and the requests run with no guard held,
// and their outcome is applied under the guard again.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/credentials.h"
#include "service/http_transport.h"
#include "service/saved_networks.h"
#include "service/service_data.h"

namespace kestrane {

using Json = nlohmann::json;

struct PendingPost {
  std::string path;  // relative to the base URL
  std::string body;  // sent as given
};

// The outside world of a client; tests put stand-ins here.
struct ServiceEnvironment {
  TransportFactory make_transport;
  // Runs the credential search that the client's credential policy asks for.
  std::function<CredentialOutcome(const CredentialQuery&)> load_credentials;
  std::function<Json()> load_saved_networks;
  std::function<void(const Json&)> store_saved_networks;
  // The credential rules' clock.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

// Windows only: the socket transport, the real credential search, saved_networks.json.
ServiceEnvironment system_service_environment();

// A credential search to run with no guard held (it may raise the elevation prompt).
struct CredentialSearch {
  std::function<CredentialOutcome(const CredentialQuery&)> load;
  CredentialQuery query;
};

// What one endpoint's GET brought back.
struct EndpointAnswer {
  // Refused: 401 or 403, the token is no good. Failed: any other status.
  enum class Kind { Skipped, NoAnswer, Refused, Failed, Ok } kind = Kind::Skipped;
  Json value;          // Ok: the parsed body
  uint64_t print = 0;  // Ok: its fingerprint
};

// The GETs of one poll. The transport travels with the exchange, so at most one exchange
// uses it at a time; the client gets it back when the outcome is applied.
struct PollExchange {
  std::string token;
  std::string base_url;
  std::vector<std::string> endpoints;
  std::unique_ptr<HttpTransport> transport;
  bool was_online = false;
  std::vector<EndpointAnswer> answers;  // one per endpoint, in order, after run()

  // The requests in order; after a refusal the rest are skipped, as the client then has no
  // token. Touches nothing but this object.
  void run();
};

// The writes taken from the queues for one flush: they are no longer queued, so a write
// queued while they are sent waits for the next flush and none is sent twice.
struct FlushExchange {
  std::string token;
  std::string base_url;
  std::vector<PendingPost> posts;
  std::vector<std::string> deletes;
  std::unique_ptr<HttpTransport> transport;

  void run();
};

namespace testing {
struct ServiceClientAccess;
}

class ServiceClient {
 public:
  ServiceClient(std::vector<std::string> endpoints, ServiceEnvironment deps);

  // ---- What the client knows, read-only ----

  // Port found, token known and the last request answered 200.
  bool connected() const;
  // What the service last answered, as types; kept while the service is away (connected
  // tells whether it is current).
  const ServiceAnswers& answers() const { return answers_; }
  // The saved-network table's valid records, sorted by id.
  const std::vector<SavedNetwork>& saved_network_list() const { return saved_list_; }
  // The writes queued for the next flush, oldest first.
  const std::deque<PendingPost>& pending_posts() const { return pending_posts_; }
  const std::deque<std::string>& pending_deletes() const { return pending_deletes_; }
  bool has_queued_writes() const { return !pending_posts_.empty() || !pending_deletes_.empty(); }
  // Set on every change a redraw shows; the caller tests and clears it.
  const std::shared_ptr<std::atomic<bool>>& changed_flag() const { return changed_flag_; }
  // Flushes between begin_flush and finish_flush.
  uint32_t flushes_in_flight() const { return flushes_in_flight_; }
  // Follows the keys through nested objects of the answers as they came (and the copy of
  // the saved-network table under "saved_networks"); only a value that is not an object is
  // returned, anything else gives null.
  Json snapshot_value(std::initializer_list<std::string_view> keys) const;

  // ---- Commands ----

  // The tray's client only: its credential searches may run the elevated token copy.
  void allow_prompts() { credential_policy_.allow_prompts(); }

  // A search run on this thread; nothing while another thread's search is under way.
  void refresh_credentials();

  // One GET per endpoint; updates the answers, fingerprints, online, error count and host.
  void poll();

  // Sends queued POSTs, then queued DELETEs. True when an item was taken from a queue.
  bool flush_pending();

  // The writes to one network, queued for the next flush_pending. Join: POST with `body`
  // ("{}", or the settings a left network is reconnected with). Permission: POST with the
  // body that sets the flag to `value`. Leave: DELETE.
  void queue_join(std::string_view network_id, std::string body = "{}");
  void queue_permission(std::string_view network_id, NetworkFlag flag, bool value,
                        BodyLayout layout);
  void queue_leave(std::string_view network_id);

  // Puts the record under its id (replacing any earlier one), or removes the id; both then
  // refresh the snapshot's copy of the table, write the file and set the changed flag.
  void remember_saved_network(const SavedNetwork& network);
  void forget_saved_network(std::string_view id);

  // ---- The phased poll and flush ----

  // Where a flush's credentials come from: a search when the client is not connected (it
  // may raise the elevation prompt), or only those the client holds (the end of a session,
  // when nothing may prompt).
  enum class FlushCredentials { SearchWhenNeeded, HeldOnly };
  // What one flush did. Busy: writes are queued but another exchange holds the transport, or
  // another flush's writes are still on their way (they are no longer queued, yet the
  // process must not end before they arrive).
  enum class FlushResult { Sent, Nothing, Busy };

  // poll and flush_pending for a client shared between threads. `guard(f)` calls
  // f(ServiceClient&) with the client's lock held and returns what f returns; it is called
  // only for short in-memory steps. Every flush goes through flush_guarded.
  template <typename Guard>
  static void poll_guarded(Guard&& guard);
  template <typename Guard>
  static FlushResult flush_guarded(Guard&& guard, FlushCredentials credentials =
                                                      FlushCredentials::SearchWhenNeeded);

  // The phases of poll and flush_pending, each to be called under the guard. The search is
  // set when the credentials are to be looked up first (the client is not connected) and no
  // other search is under way: one search at a time, so two threads never both prompt.
  // Every search handed out is to be applied.
  std::optional<CredentialSearch> credential_search();
  void apply_credentials(const CredentialOutcome& outcome);
  // nullopt: no credentials, or another exchange holds the transport.
  std::optional<PollExchange> begin_poll(bool credentials_searched);
  void finish_poll(PollExchange& exchange);
  // nullopt also when nothing is queued.
  std::optional<FlushExchange> begin_flush();
  bool finish_flush(FlushExchange& exchange);

 private:
  // Tests set up and look into the state below through it (tests/unit/service/
  // client_builder.h); nothing else does.
  friend struct testing::ServiceClientAccess;

  void rebuild_base_url();
  CredentialSearch make_credential_search();
  // Keeps `answer` as the endpoint's last changed answer, raw and as types.
  void store_answer(const std::string& endpoint, Json answer);
  void copy_saved_networks_to_snapshot();
  void after_saved_networks_change();
  template <typename Guard>
  static bool search_credentials_guarded(Guard& guard);

  std::vector<std::string> endpoints_;
  std::string token_;
  std::string base_url_;  // "http://127.0.0.1:9993/" or "http://[::1]:9993/"
  std::map<std::string, uint64_t> fingerprints_;
  std::shared_ptr<std::atomic<bool>> changed_flag_;
  std::unique_ptr<HttpTransport> http_;
  Json saved_networks_;  // object: network ID -> record, as the file holds it
  std::vector<SavedNetwork> saved_list_;  // its valid records
  Json snapshot_;  // object: endpoint path -> last changed answer, and "saved_networks"
  ServiceAnswers answers_;  // the same answers as types
  std::deque<PendingPost> pending_posts_;
  std::deque<std::string> pending_deletes_;
  uint32_t error_count_ = 0;
  uint16_t port_ = 0;
  std::string host_ = "127.0.0.1";  // "127.0.0.1" or "::1"
  bool online_ = false;
  // Which token to send and when the elevated token copy may run; the client applies its
  // answers and keeps no credential rules of its own.
  CredentialPolicy credential_policy_;

  ServiceEnvironment deps_;
  uint32_t flushes_in_flight_ = 0;
  bool searching_ = false;  // a search handed out by credential_search is not yet applied
};

template <typename Guard>
bool ServiceClient::search_credentials_guarded(Guard& guard) {
  const std::optional<CredentialSearch> search =
      guard([](ServiceClient& c) { return c.credential_search(); });
  if (!search) return false;
  const CredentialOutcome outcome = search->load(search->query);
  guard([&](ServiceClient& c) { c.apply_credentials(outcome); });
  return true;
}

template <typename Guard>
void ServiceClient::poll_guarded(Guard&& guard) {
  const bool searched = search_credentials_guarded(guard);
  // Declared out here so that a transport the client replaced is closed with no guard held.
  std::optional<PollExchange> exchange =
      guard([&](ServiceClient& c) { return c.begin_poll(searched); });
  if (!exchange) return;
  exchange->run();
  guard([&](ServiceClient& c) { c.finish_poll(*exchange); });
}

template <typename Guard>
ServiceClient::FlushResult ServiceClient::flush_guarded(Guard&& guard,
                                                        FlushCredentials credentials) {
  if (credentials == FlushCredentials::SearchWhenNeeded) search_credentials_guarded(guard);
  FlushResult result = FlushResult::Nothing;
  std::optional<FlushExchange> exchange = guard([&](ServiceClient& c) {
    if (c.has_queued_writes() && c.port_ != 0 && !c.token_.empty() && !c.http_) {
      result = FlushResult::Busy;
    }
    if (c.flushes_in_flight() != 0) result = FlushResult::Busy;
    return c.begin_flush();
  });
  if (!exchange) return result;
  exchange->run();
  guard([&](ServiceClient& c) { c.finish_flush(*exchange); });
  return FlushResult::Sent;
}

// The objects of a "network" answer that have a string "id", sorted by that id.
std::vector<std::pair<std::string, Json>> networks_of(const Json& answer);

struct CreatedServiceClient {
  std::unique_ptr<ServiceClient> client;
  std::shared_ptr<std::atomic<bool>> changed_flag;  // the same flag as client->changed_flag()
};

// Loads the saved-network table; makes no request.
CreatedServiceClient create_service_client(std::vector<std::string> endpoints,
                                           ServiceEnvironment deps);

}  // namespace kestrane
