#pragma once
// The client of the service's local HTTP API: credentials, the snapshot of last answers with
// change detection, the write queues and the saved-network table.
//
// The client has no lock of its own: every member and operation is used under the lock
// that guards it (the state lock of the tray process, or a dialog's single thread). Requests
// block the calling thread.

#include <atomic>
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

namespace kestrane {

using Json = nlohmann::json;

struct PendingPost {
  std::string path;  // relative to the base URL, e.g. "network/" + ID
  std::string body;  // sent as given
};

// The outside world of a client; tests put stand-ins here.
struct ServiceDependencies {
  TransportFactory make_transport;
  // Runs the credential search; the argument says whether an elevated copy is allowed.
  std::function<std::optional<Credentials>(bool allow_elevation)> load_credentials;
  std::function<Json()> load_saved_networks;
  std::function<void(const Json&)> store_saved_networks;
};

// Windows only: WinHTTP, the real credential search, saved_networks.json.
ServiceDependencies system_service_dependencies();

class ServiceClient {
 public:
  ServiceClient(std::vector<std::string> endpoints, ServiceDependencies deps);

  // Fields in their documented order; callers read and change snapshot, the queues, online
  // and the saved-network table directly under the guarding lock.
  std::vector<std::string> endpoints;
  std::string token;
  std::string base_url;  // "http://127.0.0.1:9993/" or "http://[::1]:9993/"
  std::map<std::string, uint64_t> fingerprints;
  std::shared_ptr<std::atomic<bool>> changed_flag;
  std::unique_ptr<HttpTransport> http;
  Json saved_networks;  // object: network ID -> record
  Json snapshot;        // object: endpoint path -> last changed answer, and "saved_networks"
  std::deque<PendingPost> pending_posts;
  std::deque<std::string> pending_deletes;
  int64_t elevation_budget = 2;
  uint32_t error_count = 0;
  uint16_t port = 0;
  std::string host = "127.0.0.1";  // "127.0.0.1" or "::1"
  bool online = false;

  // Port found, token known and the last request answered 200.
  bool connected() const;

  void refresh_credentials();

  // One GET per endpoint; updates snapshot, fingerprints, online, error_count and host.
  void poll();

  // Sends queued POSTs, then queued DELETEs. True when an item was taken from a queue.
  bool flush_pending();

  // The "network" answer's objects that have a string "id", sorted by that id.
  std::vector<std::pair<std::string, Json>> networks() const;

  // Follows the keys through nested objects; only a value that is not an object is returned,
  // anything else gives null.
  Json snapshot_value(std::initializer_list<std::string_view> keys) const;

  // Puts the record under its id (replacing any earlier one), or removes the id; both then
  // refresh snapshot["saved_networks"], write the file and set changed_flag.
  void remember_saved_network(const SavedNetwork& network);
  void forget_saved_network(std::string_view id);

 private:
  void rebuild_base_url();
  void copy_saved_networks_to_snapshot();
  void after_saved_networks_change();
  std::optional<HttpResponse> send(std::string_view method, const std::string& path,
                                   const std::string* body);

  ServiceDependencies deps_;
};

struct CreatedServiceClient {
  std::unique_ptr<ServiceClient> client;
  std::shared_ptr<std::atomic<bool>> changed_flag;  // the same flag as client->changed_flag
};

// Loads the saved-network table; makes no request.
CreatedServiceClient create_service_client(std::vector<std::string> endpoints,
                                           ServiceDependencies deps);

}  // namespace kestrane
