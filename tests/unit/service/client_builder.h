#pragma once
// Tests set a service client up and look into it here, and nowhere else: the client's state
// is private, and ServiceClientAccess is the one friend that reaches it. A test builds a
// client with create_service_client and its stand-ins, then brings it into the state it
// needs with the steps below, rather than writing fields.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "service/service_client.h"

namespace kestrane::testing {

struct ServiceClientAccess {
  // ---- Looking in ----
  static const std::string& token(const ServiceClient& c) { return c.token_; }
  static uint16_t port(const ServiceClient& c) { return c.port_; }
  static const std::string& host(const ServiceClient& c) { return c.host_; }
  static const std::string& base_url(const ServiceClient& c) { return c.base_url_; }
  static bool online(const ServiceClient& c) { return c.online_; }
  static uint32_t error_count(const ServiceClient& c) { return c.error_count_; }
  static const CredentialPolicy& credential_policy(const ServiceClient& c) {
    return c.credential_policy_;
  }
  static const std::vector<std::string>& endpoints(const ServiceClient& c) { return c.endpoints_; }
  // The answers as they came, and the copy of the saved-network table.
  static const Json& snapshot(const ServiceClient& c) { return c.snapshot_; }
  // The saved-network table as the file holds it.
  static const Json& saved_table(const ServiceClient& c) { return c.saved_networks_; }
  // An exchange has taken the transport and not given it back yet.
  static bool transport_taken(const ServiceClient& c) { return !c.http_; }

  // ---- Setting up ----
  // Credentials as if a search had found them, without rebuilding the base URL.
  static void set_credentials(ServiceClient& c, std::string token, uint16_t port) {
    c.token_ = std::move(token);
    c.port_ = port;
  }
  static void set_online(ServiceClient& c, bool online) { c.online_ = online; }
  static void set_host(ServiceClient& c, std::string host) { c.host_ = std::move(host); }
  // Kept as the endpoint's last changed answer, raw and as types; the flag is left alone.
  static void set_answer(ServiceClient& c, const std::string& endpoint, Json answer) {
    c.store_answer(endpoint, std::move(answer));
  }
  // The table as if the file had held it at creation.
  static void set_saved_table(ServiceClient& c, Json table) {
    c.saved_networks_ = std::move(table);
    c.saved_list_ = saved_network_list(c.saved_networks_);
  }

  // What the credential rules act on, copied out of one client and into another to branch.
  struct CredentialState {
    std::string token;
    uint16_t port = 0;
    std::string host;
    bool online = false;
    CredentialPolicy policy;
    std::string base_url;
    std::map<std::string, uint64_t> fingerprints;
  };
  static CredentialState credential_state(const ServiceClient& c) {
    return {c.token_, c.port_, c.host_, c.online_, c.credential_policy_, c.base_url_,
            c.fingerprints_};
  }
  // Also empties the write queues.
  static void restore(ServiceClient& c, const CredentialState& s) {
    c.token_ = s.token;
    c.port_ = s.port;
    c.host_ = s.host;
    c.online_ = s.online;
    c.credential_policy_ = s.policy;
    c.base_url_ = s.base_url;
    c.fingerprints_ = s.fingerprints;
    c.pending_posts_.clear();
    c.pending_deletes_.clear();
  }
};

// A client that holds `token` for port 9993 and whose last poll succeeded with these
// answers (endpoint -> value).
inline void connect(ServiceClient& c, std::string token,
                    std::vector<std::pair<std::string, Json>> answers) {
  ServiceClientAccess::set_credentials(c, std::move(token), 9993);
  ServiceClientAccess::set_online(c, true);
  for (auto& [endpoint, answer] : answers) {
    ServiceClientAccess::set_answer(c, endpoint, std::move(answer));
  }
}

// Changes the endpoint's last answer (null when there is none) as a poll bringing the
// changed one would keep it; the flag is left alone.
template <typename F>
void change_answer(ServiceClient& c, const std::string& endpoint, F&& change) {
  const Json& snapshot = ServiceClientAccess::snapshot(c);
  Json answer = snapshot.contains(endpoint) ? snapshot.at(endpoint) : Json();
  change(answer);
  ServiceClientAccess::set_answer(c, endpoint, std::move(answer));
}

// The service went away: the answers stay, no longer current.
inline void go_offline(ServiceClient& c) { ServiceClientAccess::set_online(c, false); }

}  // namespace kestrane::testing
