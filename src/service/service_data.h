#pragma once
// The service's answers as types. Each answer is read here once; the layers above read
// these fields and never a field name of the service's JSON. A field that is missing or of
// another JSON type counts as absent (records.h), and every default is written here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrane {

using Json = nlohmann::json;

// The node, from the "status" answer.
struct NodeStatus {
  std::string address;  // empty when missing or not text
  std::string version;  // likewise
  bool tcp_fallback_active = false;
};

// The four permissions of a network the user switches from the menu.
enum class NetworkFlag { AllowManaged, AllowGlobal, AllowDefault, AllowDns };
inline constexpr std::array<NetworkFlag, 4> kNetworkFlags = {
    NetworkFlag::AllowManaged, NetworkFlag::AllowGlobal, NetworkFlag::AllowDefault,
    NetworkFlag::AllowDns};

// The flag's field in a network's answer and in the body that changes it.
std::string_view network_flag_field(NetworkFlag flag);

// The body of the POST that sets one permission of a network. The menu's switches send it
// spaced, { "allowDNS": true }; the diagnosis fix sends it compact, {"allowManaged":true}.
enum class BodyLayout { Spaced, Compact };
std::string permission_body(NetworkFlag flag, bool value, BodyLayout layout);

struct NetworkRoute {
  std::string target;
  std::string via;  // empty when missing or not text (the route goes through the device)
};

// One joined network, from an object of the "network" answer that has a text "id".
struct Network {
  std::string id;
  std::string name;    // empty when missing or not text
  std::string device;  // the port device name; likewise
  std::optional<std::string> mac;
  std::optional<std::string> type;
  std::string dns_domain;  // empty when there is no "dns" object or no text domain in it
  // The status word as the service gave it; nullopt when missing or not text.
  std::optional<std::string> given_status;
  std::array<bool, kNetworkFlags.size()> flags{};  // false when missing or not a boolean
  bool sso_enabled = false;
  std::optional<int64_t> authentication_expiry_time;  // milliseconds since the epoch
  std::optional<std::string> authentication_url;
  // The lists as they came: an entry that is not text (an address) or not an object with a
  // text target (a route) is nullopt, so a list of such entries is still a list.
  std::vector<std::optional<std::string>> assigned_addresses;
  std::vector<std::optional<NetworkRoute>> routes;
  // The object as compact JSON, as a left network's saved record keeps it; empty when it
  // cannot be written.
  std::string settings;

  // The status the program acts on: a network without one is still requesting its
  // configuration.
  std::string status() const;
  bool flag(NetworkFlag f) const { return flags[static_cast<size_t>(f)]; }
};

// A network that asks the user to sign on: single sign-on enabled, status
// AUTHENTICATION_REQUIRED and a non-empty link.
struct SignOnRequest {
  std::string id;  // empty when the object had no text id
  std::string url;
};

struct NetworkAnswer {
  // The objects with a text "id", sorted by it.
  std::vector<Network> networks;
  // Every object of the answer that asks for sign-on, in order of id (objects with the same
  // id in the answer's order).
  std::vector<SignOnRequest> sign_on_requests;
};

// One peer with a text address, from the "peer" answer.
struct Peer {
  std::string address;
  std::optional<int64_t> latency;  // milliseconds; an integer or absent
  // The addresses ("IP/port") of its active paths that have a text address, in order.
  std::vector<std::string> active_paths;
};

// The "moon" answer: one entry per listed moon, its id or nullopt when that is missing or
// not text. nullopt when the answer is not an array.
using MoonIds = std::vector<std::optional<std::string>>;

// What the service last answered, as types: the last changed answer of each endpoint,
// read once. An endpoint that has not answered reads as an empty answer.
struct ServiceAnswers {
  NodeStatus node;                // "status"
  NetworkAnswer network;          // "network"
  std::vector<Peer> peers;        // "peer"
  std::optional<MoonIds> moons;   // "moon"

  // Takes the answer of the endpoint at `path`; another path changes nothing.
  void take(std::string_view path, const Json& answer);
};

// Anything but an object gives the empty status.
NodeStatus parse_node_status(const Json& status_answer);
// Anything but an array gives no networks.
NetworkAnswer parse_network_answer(const Json& network_answer);
// Peers in the answer's order; anything but an array gives none.
std::vector<Peer> parse_peers(const Json& peer_answer);
std::optional<MoonIds> parse_moon_ids(const Json& moon_answer);

}  // namespace kestrane
