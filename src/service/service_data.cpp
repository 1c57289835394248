/*
 * Turns the service's JSON answers into typed records and builds the bodies that set a network
 * flag. ServiceAnswers::take picks the parser by endpoint path and replaces the matching member
 * whole, so nothing of the previous answer lingers in it. Parsing is lenient: an answer that is
 * not the expected list gives an empty result, and an absent field becomes a default or an empty
 * optional.
 */
#include "service/service_data.h"

#include <algorithm>
#include <utility>

#include "base/compact_json.h"
#include "service/records.h"
#include "service/service_interface.h"

namespace kestrane {
namespace {

std::vector<std::optional<std::string>> text_list(const Json& object, std::string_view key) {
  std::vector<std::optional<std::string>> out;
  if (const Json* list = array_field(object, key)) {
    for (const Json& entry : *list) {
      out.push_back(entry.is_string() ? std::optional(entry.get<std::string>()) : std::nullopt);
    }
  }
  return out;
}

std::vector<std::optional<NetworkRoute>> route_list(const Json& object) {
  std::vector<std::optional<NetworkRoute>> out;
  if (const Json* list = array_field(object, "routes")) {
    for (const Json& entry : *list) {
      std::optional<std::string> target = string_field(entry, "target");
      if (!target) {
        // A route without a target also keeps its place, so the list is as long as the service's.
        // A missing via alone becomes empty text.
        out.push_back(std::nullopt);
        continue;
      }
      out.push_back(NetworkRoute{std::move(*target), string_field(entry, "via").value_or("")});
    }
  }
  return out;
}

// Fields read with value_or lose the difference between absent and empty; those kept as optionals
// preserve it for the caller.
Network parse_network(std::string id, const Json& object) {
  Network n;
  n.id = std::move(id);
  n.name = string_field(object, "name").value_or("");
  n.device = string_field(object, "portDeviceName").value_or("");
  n.mac = string_field(object, "mac");
  n.type = string_field(object, "type");
  if (const Json* dns = object_field(object, "dns")) {
    n.dns_domain = string_field(*dns, "domain").value_or("");
  }
  n.given_status = string_field(object, "status");
  for (const NetworkFlag flag : kNetworkFlags) {
    // The enum's value is the index into flags, so a new flag needs room there, an entry in
    // kNetworkFlags and a name in network_flag_field.
    n.flags[static_cast<size_t>(flag)] =
        bool_field(object, network_flag_field(flag)).value_or(false);
  }
  n.sso_enabled = bool_field(object, "ssoEnabled").value_or(false);
  n.authentication_expiry_time = int_field(object, "authenticationExpiryTime");
  n.authentication_url = string_field(object, "authenticationURL");
  n.assigned_addresses = text_list(object, "assignedAddresses");
  n.routes = route_list(object);
  n.settings = compact_json(object).value_or("");
  return n;
}

}  // namespace

std::string_view network_flag_field(NetworkFlag flag) {
  switch (flag) {
    case NetworkFlag::AllowManaged: return "allowManaged";
    case NetworkFlag::AllowGlobal: return "allowGlobal";
    case NetworkFlag::AllowDefault: return "allowDefault";
    case NetworkFlag::AllowDns: return "allowDNS";
  }
  // Reached only by a value outside the enumerators.
  return {};
}

std::string permission_body(NetworkFlag flag, bool value, BodyLayout layout) {
  const std::string field(network_flag_field(flag));
  const char* const text = value ? "true" : "false";
  // For AllowDns and true, Compact gives {"allowDNS":true} and the other layout { "allowDNS": true
  // }.
  if (layout == BodyLayout::Compact) return "{\"" + field + "\":" + text + "}";
  return "{ \"" + field + "\": " + text + " }";
}

std::string Network::status() const {
  // The fallback is applied on reading, so given_status still shows whether the service sent a
  // status.
  return given_status.value_or(std::string(service::kStatusRequestingConfiguration));
}

NodeStatus parse_node_status(const Json& status_answer) {
  NodeStatus node;
  node.address = string_field(status_answer, "address").value_or("");
  node.version = string_field(status_answer, "version").value_or("");
  node.tcp_fallback_active = bool_field(status_answer, "tcpFallbackActive").value_or(false);
  return node;
}

NetworkAnswer parse_network_answer(const Json& network_answer) {
  NetworkAnswer answer;
  if (!network_answer.is_array()) return answer;
  for (const Json& object : network_answer) {
    if (!object.is_object()) continue;
    const std::optional<std::string> id = string_field(object, "id");
    if (id) answer.networks.push_back(parse_network(*id, object));
    std::string url = string_field(object, "authenticationURL").value_or("");
    // Stands outside the id test: a network without a text id is left out of networks but can
    // still ask for sign-on, listed under an empty id. All three conditions must hold.
    if (bool_field(object, "ssoEnabled").value_or(false) && !url.empty() &&
        string_field(object, "status") == service::kStatusAuthenticationRequired) {
      answer.sign_on_requests.push_back({id.value_or(""), std::move(url)});
    }
  }
  // Stable, so networks with the same id keep the service's order and the result does not vary
  // between polls.
  std::stable_sort(answer.networks.begin(), answer.networks.end(),
            [](const Network& a, const Network& b) { return a.id < b.id; });
  std::stable_sort(answer.sign_on_requests.begin(), answer.sign_on_requests.end(),
                   [](const SignOnRequest& a, const SignOnRequest& b) { return a.id < b.id; });
  return answer;
}

std::vector<Peer> parse_peers(const Json& peer_answer) {
  std::vector<Peer> peers;
  if (!peer_answer.is_array()) return peers;
  for (const Json& object : peer_answer) {
    std::optional<std::string> address = string_field(object, "address");
    // A peer without an address is dropped, unlike a bad route. The others stay in the service's
    // order.
    if (!address) continue;
    Peer peer;
    peer.address = std::move(*address);
    peer.latency = int_field(object, "latency");
    if (const Json* paths = array_field(object, "paths")) {
      for (const Json& path : *paths) {
        std::optional<std::string> path_address = string_field(path, "address");
        // A path counts only when it is marked active and has an address, so active_paths may be
        // empty.
        if (bool_field(path, "active").value_or(false) && path_address) {
          peer.active_paths.push_back(std::move(*path_address));
        }
      }
    }
    peers.push_back(std::move(peer));
  }
  return peers;
}

// nullopt means the answer was no list; an empty list means there are no moons.
std::optional<MoonIds> parse_moon_ids(const Json& moon_answer) {
  if (!moon_answer.is_array()) return std::nullopt;
  MoonIds ids;
  for (const Json& moon : moon_answer) ids.push_back(string_field(moon, "id"));
  return ids;
}

// A path not named here changes nothing; the client still keeps that answer raw in its snapshot.
void ServiceAnswers::take(std::string_view path, const Json& answer) {
  if (path == service::kStatusPath) {
    node = parse_node_status(answer);
  } else if (path == service::kNetworkPath) {
    network = parse_network_answer(answer);
  } else if (path == service::kPeerPath) {
    peers = parse_peers(answer);
  } else if (path == service::kMoonPath) {
    moons = parse_moon_ids(answer);
  }
}

}  // namespace kestrane
