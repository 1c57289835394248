/*
 * Keeps everything the simulated service knows and answers the API calls from it, with one mutex
 * around each access to the shared members. No timer runs for a joining network: it carries a due
 * time, and each method that reads or changes the network list first calls settle, which applies
 * the configs whose time has come. What a controller hands out is kept unfiltered in configs_,
 * while the network object holds just what its permissions let through, so a permission change can
 * be worked out again from the full config. Private helpers that touch members expect the caller
 * to hold the mutex.
 */
#include "sim_state.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace qv1sim {
namespace {

// A day in milliseconds, 86400000. The error text in load spells the number out, so the two must
// change together.
constexpr std::int64_t kMaxJoinDelayMs = 24LL * 3600 * 1000;

const char* const kRequesting = "REQUESTING_CONFIGURATION";

// The fields a controller decides; everything else of a network object is the node's own.
const std::array<const char*, 9> kConfigFields = {
    "status", "name", "type", "assignedAddresses", "routes", "dns", "mtu",
    "authenticationURL", "authenticationExpiryTime"};

const std::array<const char*, 4> kPermissions = {"allowManaged", "allowGlobal", "allowDefault",
                                                 "allowDNS"};

// A member of the wrong type is treated like a missing one, so freely written scenario objects
// cannot make get throw.
bool bool_field(const Json& object, const char* key, bool fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string string_field(const Json& object, const char* key, std::string fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::int64_t system_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The -1 doubles as the test for a valid digit in normalize_network_id and config_for.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs two valid hex digits, which the callers make sure of beforehand. "1f" gives 1 * 16 + 15 =
// 31.
int hex_byte(std::string_view two) { return hex_value(two[0]) * 16 + hex_value(two[1]); }

// Text up to the first "/", the whole text when there is none.
std::string host_part(const std::string& text) { return text.substr(0, text.find('/')); }

// Private, shared, link-local and loopback ranges are what "global" excludes.
bool is_global_ip(const std::string& host) {
  // Sixteen bytes hold an IPv6 address; an IPv4 one fills the first four.
  unsigned char bytes[16];
  if (inet_pton(AF_INET, host.c_str(), bytes) == 1) {
    const int a = bytes[0], b = bytes[1];
    const bool local = a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) ||
                       (a == 192 && b == 168) || (a == 169 && b == 254) ||
                       (a == 100 && b >= 64 && b <= 127) || a == 0;
    return !local;
  }
  if (inet_pton(AF_INET6, host.c_str(), bytes) == 1) {
    // The mask drops the lowest bit, so first bytes fc and fd both match, which is fc00::/7.
    const bool unique_local = (bytes[0] & 0xfe) == 0xfc;
    // Just the top two bits of the second byte are fixed in fe80::/10, so fe80 to febf match.
    const bool link_local = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
    // Fifteen zero bytes and a last one of 0 or 1: the addresses :: and ::1.
    const bool loopback_or_any =
        std::all_of(bytes, bytes + 15, [](unsigned char x) { return x == 0; }) && bytes[15] <= 1;
    return !unique_local && !link_local && !loopback_or_any;
  }
  // Text that is no IP address counts as not global, so the filters below show it even without
  // allowGlobal.
  return false;
}

// Compares the exact text; another spelling of the same route is judged as an ordinary target.
bool is_default_route(const std::string& target) {
  return target == "0.0.0.0/0" || target == "::/0";
}

// What the node shows of the managed addresses and routes depends on its permissions:
// nothing without allowManaged, public ranges only with allowGlobal, a default route only
// with allowDefault.
Json permitted_addresses(const Json& config, const Json& object) {
  Json shown = Json::array();
  auto it = config.find("assignedAddresses");
  // The permissions are read from the network object, not from the config. A missing allowManaged
  // counts as true and a missing allowGlobal as false.
  if (!bool_field(object, "allowManaged", true) || it == config.end() || !it->is_array())
    return shown;
  const bool global = bool_field(object, "allowGlobal", false);
  for (const Json& a : *it) {
    if (a.is_string() && (global || !is_global_ip(host_part(a.get<std::string>()))))
      shown.push_back(a);
  }
  return shown;
}

Json permitted_routes(const Json& config, const Json& object) {
  Json shown = Json::array();
  auto it = config.find("routes");
  if (!bool_field(object, "allowManaged", true) || it == config.end() || !it->is_array())
    return shown;
  const bool global = bool_field(object, "allowGlobal", false);
  const bool default_route = bool_field(object, "allowDefault", false);
  for (const Json& r : *it) {
    const std::string target = r.is_object() ? string_field(r, "target", "") : "";
    if (is_default_route(target) ? default_route : (global || !is_global_ip(host_part(target))))
      shown.push_back(r);
  }
  return shown;
}

// A missing or non-integer revision becomes 1. A freshly joined network starts at 0 and so shows 1
// once its config arrives.
void bump_revision(Json& object) {
  auto revision = object.find("netconfRevision");
  object["netconfRevision"] =
      revision != object.end() && revision->is_number_integer() ? revision->get<std::int64_t>() + 1
                                                                : 1;
}

std::optional<std::string> check_array(const Json& scenario, const char* key) {
  auto it = scenario.find(key);
  if (it != scenario.end() && !it->is_array()) return std::string(key) + " must be an array";
  return std::nullopt;
}

// There is no clock member here, because status and scenario put in the current reading on each
// call.
Json default_status() {
  return Json{{"address", "8c1f0b3d57"},
              {"version", "2.3.1"},
              {"online", true},
              {"tcpFallbackActive", false},
              {"publicIdentity", "8c1f0b3d57:0:5e1a"},
              {"config", {{"settings", {{"primaryPort", 9993}}}}}};
}

}  // namespace

// Lower case is the one form used as the key of configs_ and as Network::id, so outside text has
// to pass through here before any lookup. "ABCDEF0123456789" and "abcdef0123456789" name the same
// network; any other length or a non-hex character gives nullopt.
std::optional<std::string> normalize_network_id(std::string_view text) {
  if (text.size() != 16) return std::nullopt;
  std::string id;
  for (char c : text) {
    if (hex_value(c) < 0) return std::nullopt;
    id.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return id;
}

// With the library's default handler, dump throws on text that is not valid UTF-8; the replace
// handler writes U+FFFD instead. Valid non-ASCII text is left unescaped.
std::string dump_json(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Time is counted on the steady clock from base_time, so a change of the system time does not move
// it. With a base value of 1000, a reading 250 ms later gives 1250, or still 1000 when frozen.
std::int64_t SimState::Clock::at(SteadyClock::time_point when) const {
  if (frozen) return base_value;
  return base_value +
         std::chrono::duration_cast<std::chrono::milliseconds>(when - base_time).count();
}

SimState::SimState() {
  status_ = default_status();
  peers_ = Json::array();
  moons_ = Json::array();
  clock_.base_value = system_ms();
  clock_.base_time = SteadyClock::now();
}

// Returns the reason for a refusal, or nullopt on success. Everything is checked and built in
// locals before the members are touched, so a refused scenario leaves the old state whole. Loading
// replaces and does not merge: a key left out goes back to its default or to empty.
std::optional<std::string> SimState::load(const Json& scenario) {
  if (!scenario.is_object()) return "a scenario must be a JSON object";
  static const std::array<const char*, 8> known = {
      "status", "networks", "peers", "moons", "join_delay_ms", "configs", "clock", "description"};
  // Refusing unknown keys makes a misspelled one show up at once, where ignoring it would quietly
  // load a different scenario.
  for (const auto& [key, value] : scenario.items()) {
    if (std::find_if(known.begin(), known.end(), [&](const char* k) { return key == k; }) ==
        known.end())
      return "unknown scenario key: " + key;
  }
  for (const char* key : {"networks", "peers", "moons"}) {
    if (auto error = check_array(scenario, key)) return error;
  }
  Json status = scenario.contains("status") ? scenario["status"] : default_status();
  if (!status.is_object()) return "status must be an object";

  std::int64_t join_delay = 1000;
  if (auto it = scenario.find("join_delay_ms"); it != scenario.end()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0 ||
        it->get<std::int64_t>() > kMaxJoinDelayMs)
      return "join_delay_ms must be an integer from 0 to 86400000";
    join_delay = it->get<std::int64_t>();
  }

  std::map<std::string, Json> configs;
  if (auto it = scenario.find("configs"); it != scenario.end()) {
    if (!it->is_object()) return "configs must be an object keyed by network ID";
    for (const auto& [key, value] : it->items()) {
      auto id = normalize_network_id(key);
      if (!id) return "configs: not a network ID: " + key;
      if (!value.is_object()) return "configs." + key + " must be an object";
      // Two keys that differ only in case fold into one ID, and the one visited later replaces the
      // other.
      configs[*id] = value;
    }
  }

  // A single instant serves the clock and all due times, so they agree with each other.
  const auto now = SteadyClock::now();
  // The start value is the system time, overridden by an integer status.clock, and that in turn by
  // clock.value below.
  Clock clock{system_ms(), now, false};
  if (auto it = status.find("clock"); it != status.end() && it->is_number_integer())
    clock.base_value = it->get<std::int64_t>();
  if (auto it = scenario.find("clock"); it != scenario.end()) {
    if (!it->is_object()) return "clock must be an object";
    if (it->contains("frozen") && !(*it)["frozen"].is_boolean()) return "clock.frozen must be a boolean";
    if (it->contains("value") && !(*it)["value"].is_number_integer())
      return "clock.value must be an integer";
    clock.frozen = bool_field(*it, "frozen", false);
    if (it->contains("value")) clock.base_value = (*it)["value"].get<std::int64_t>();
  }

  std::vector<Network> networks;
  for (const Json& object : scenario.value("networks", Json::array())) {
    // An element without a valid ID keeps an empty one: it is served in the list, but no lookup or
    // deletion can reach it.
    Network network{"", object, std::nullopt};
    if (object.is_object()) {
      if (auto id = normalize_network_id(string_field(object, "id", ""))) network.id = *id;
    }
    if (!network.id.empty()) {
      const bool requesting = string_field(object, "status", "") == kRequesting;
      // The due time is set only when a config is at hand. A requesting network without one keeps
      // no due time and waits until the state is replaced or the network is left. If both a
      // configured object and a config are given, the config is kept and the object stays as
      // written for now.
      if (requesting && configs.count(network.id)) {
        network.config_due = now + std::chrono::milliseconds(join_delay);
      } else if (!requesting && !configs.count(network.id)) {
        // A network shown as configured tells what its controller handed out, so a later
        // permission change has something to show or hide.
        Json derived = Json::object();
        for (const char* field : kConfigFields) {
          if (object.contains(field)) derived[field] = object[field];
        }
        configs[network.id] = derived;
      }
    }
    networks.push_back(std::move(network));
  }

  // Nothing below can refuse the scenario any more. Other calls wait here and then see either the
  // old state or the new one, never a mixture.
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
  // The value has already gone into the clock; a copy left here would go stale.
  status_.erase("clock");
  networks_ = std::move(networks);
  configs_ = std::move(configs);
  peers_ = scenario.value("peers", Json::array());
  moons_ = scenario.value("moons", Json::array());
  join_delay_ms_ = join_delay;
  clock_ = clock;
  return std::nullopt;
}

// The result uses only keys that load knows, so it can be loaded again. Due times are not part of
// it: load starts the delay afresh for a requesting network that has a config.
Json SimState::scenario() {
  std::lock_guard lock(mutex_);
  const auto now = SteadyClock::now();
  // Settling with the same instant as the clock readings keeps the networks and the reported time
  // in step.
  settle(now);
  Json out = Json::object();
  out["status"] = status_;
  out["status"]["clock"] = clock_.at(now);
  out["networks"] = Json::array();
  for (const Network& n : networks_) out["networks"].push_back(n.object);
  out["configs"] = Json::object();
  for (const auto& [id, config] : configs_) out["configs"][id] = config;
  out["peers"] = peers_;
  out["moons"] = moons_;
  out["join_delay_ms"] = join_delay_ms_;
  out["clock"] = {{"frozen", clock_.frozen}, {"value", clock_.at(now)}};
  return out;
}

// The caller holds mutex_. A due time is set only together with a valid ID, which apply_config
// relies on.
void SimState::settle(SteadyClock::time_point now) {
  for (Network& n : networks_) {
    if (n.config_due && *n.config_due <= now) {
      // Cleared so that the config is applied once. post_network also reads an empty due time as
      // no longer waiting.
      n.config_due.reset();
      apply_config(n);
    }
  }
}

// The pointer leads into the networks_ vector, so it holds only until an element is added or
// erased or the lock is released. With duplicate IDs the first element wins.
SimState::Network* SimState::find(const std::string& id) {
  for (Network& n : networks_) {
    if (!n.id.empty() && n.id == id) return &n;
  }
  return nullptr;
}

// A controller that the scenario says nothing about admits the node at once and hands
// out one address in a /24 derived from the network ID, with the route to that subnet.
Json SimState::config_for(const std::string& id) const {
  if (auto it = configs_.find(id); it != configs_.end()) return it->second;
  const int a = hex_byte(std::string_view(id).substr(10, 2));
  const int b = hex_byte(std::string_view(id).substr(12, 2));
  const std::string node = string_field(status_, "address", "07");
  // The host number comes from the last two hex digits of the node address. The default address
  // ends in 57, which is 87, and 87 % 250 + 2 = 89. The result stays within 2 to 251, clear of .0,
  // .1 and .255; an address with an unusable ending gets 7.
  const int host = node.size() >= 2 && hex_value(node[node.size() - 2]) >= 0 &&
                           hex_value(node.back()) >= 0
                       ? hex_byte(std::string_view(node).substr(node.size() - 2)) % 250 + 2
                       : 7;
  const std::string subnet = "10." + std::to_string(a) + "." + std::to_string(b) + ".";
  return Json{{"status", "OK"},
              {"name", "net-" + id.substr(12)},
              {"type", "PRIVATE"},
              {"mtu", 2800},
              {"dns", {{"domain", ""}, {"servers", Json::array()}}},
              {"assignedAddresses", {subnet + std::to_string(host) + "/24"}},
              {"routes", {{{"target", subnet + "0/24"}, {"via", nullptr}, {"flags", 0},
                           {"metric", 0}}}}};
}

void SimState::apply_config(Network& network) {
  const Json config = config_for(network.id);
  // Stores a generated config as well, so that show_permitted finds it later and scenario lists
  // it. A given config is just written back over itself.
  configs_[network.id] = config;
  Json& object = network.object;
  for (const char* field : kConfigFields) {
    // This also copies the unfiltered addresses and routes, so the filtered ones have to be set
    // after this loop.
    if (config.contains(field)) object[field] = config[field];
  }
  // A config that names no status counts as admitted.
  const std::string status = string_field(config, "status", "OK");
  object["status"] = status;
  if (status == "AUTHENTICATION_REQUIRED") object["ssoEnabled"] = true;
  // Placed after the line above so that an explicit value in the config wins over the one derived
  // from the status.
  if (auto it = config.find("ssoEnabled"); it != config.end()) object["ssoEnabled"] = *it;
  const bool configured = status == "OK";
  // Under any other status both lists are shown empty, while the full ones stay in configs_. The
  // permissions come from the object, so a choice made while the network was waiting counts here.
  object["assignedAddresses"] = configured ? permitted_addresses(config, object) : Json::array();
  object["routes"] = configured ? permitted_routes(config, object) : Json::array();
  bump_revision(object);
}

// A permission change shows more or less of what the controller handed out; it does not
// change the controller's verdict, so only a configured network is affected.
void SimState::show_permitted(Network& network) {
  auto config = configs_.find(network.id);
  Json& object = network.object;
  // Returns before the revision is raised, so a network that is not configured shows no new
  // revision.
  if (config == configs_.end() || string_field(object, "status", "") != "OK") return;
  object["assignedAddresses"] = permitted_addresses(config->second, object);
  object["routes"] = permitted_routes(config->second, object);
  bump_revision(object);
}

Json SimState::new_network_object(const std::string& id) {
  // Seventeen characters and the terminator: the prefix and the last ten digits of the ID.
  // 1122334455667788 gives 5e:44:55:66:77:88. The ID must have its full 16 digits.
  char mac[18];
  std::snprintf(mac, sizeof mac, "5e:%c%c:%c%c:%c%c:%c%c:%c%c", id[6], id[7], id[8], id[9],
                id[10], id[11], id[12], id[13], id[14], id[15]);
  // Counts joins, not present networks, so one that is left and joined again gets a new device
  // name.
  ++devices_made_;
  return Json{{"id", id},
              {"nwid", id},
              {"name", ""},
              {"status", kRequesting},
              {"type", "PRIVATE"},
              {"mac", mac},
              {"mtu", 2800},
              {"dhcp", false},
              {"bridge", false},
              {"broadcastEnabled", true},
              {"portError", 0},
              {"netconfRevision", 0},
              {"assignedAddresses", Json::array()},
              {"routes", Json::array()},
              {"portDeviceName", "ethernet_" + std::to_string(32769 + devices_made_)},
              {"allowManaged", true},
              {"allowGlobal", false},
              {"allowDefault", false},
              {"allowDNS", false},
              {"dns", {{"domain", ""}, {"servers", Json::array()}}},
              {"ssoEnabled", false}};
}

Answer SimState::status() {
  std::lock_guard lock(mutex_);
  Json body = status_;
  body["clock"] = clock_.at(SteadyClock::now());
  return {200, std::move(body)};
}

Answer SimState::networks() {
  std::lock_guard lock(mutex_);
  settle(SteadyClock::now());
  Json body = Json::array();
  for (const Network& n : networks_) body.push_back(n.object);
  return {200, std::move(body)};
}

// Text that is no network ID is answered like an unknown network, with 404, whereas post_network
// answers 400 for it.
Answer SimState::network(std::string_view id) {
  auto nid = normalize_network_id(id);
  std::lock_guard lock(mutex_);
  settle(SteadyClock::now());
  Network* n = nid ? find(*nid) : nullptr;
  if (!n) return {404, {{"error", "network not found"}}};
  return {200, n->object};
}

// Joining an unknown network starts the wait for its controller; for a known one only the
// four permissions can change. Other members of the body (a re-posted whole network
// object, say) are the service's to decide and are ignored.
Answer SimState::post_network(std::string_view id, const Json& body) {
  if (!body.is_object()) return {400, {{"error", "body must be a JSON object"}}};
  auto nid = normalize_network_id(id);
  if (!nid) return {400, {{"error", "invalid network ID"}}};
  std::lock_guard lock(mutex_);
  const auto now = SteadyClock::now();
  settle(now);
  Network* n = find(*nid);
  if (!n) {
    // settle has already run, so even with a join delay of 0 this answer still shows the waiting
    // state, and the next call applies the config.
    networks_.push_back(Network{*nid, new_network_object(*nid),
                                now + std::chrono::milliseconds(join_delay_ms_)});
    // Taken after push_back, which may move the elements.
    n = &networks_.back();
    for (const char* p : kPermissions) {
      if (auto it = body.find(p); it != body.end() && it->is_boolean()) n->object[p] = *it;
    }
    return {200, n->object};
  }
  bool changed = false;
  for (const char* p : kPermissions) {
    auto it = body.find(p);
    if (it == body.end() || !it->is_boolean()) continue;
    // A permission the object lacks reads as null and so differs from either boolean. Posting the
    // values already in force leaves the revision alone.
    if (n->object.value(p, Json()) != *it) changed = true;
    n->object[p] = *it;
  }
  // While the config is still due, storing the permissions is enough, because apply_config will
  // filter by them.
  if (changed && !n->config_due) show_permitted(*n);
  return {200, n->object};
}

Answer SimState::delete_network(std::string_view id) {
  auto nid = normalize_network_id(id);
  std::lock_guard lock(mutex_);
  settle(SteadyClock::now());
  auto it = std::find_if(networks_.begin(), networks_.end(),
                         [&](const Network& n) { return nid && !n.id.empty() && n.id == *nid; });
  if (it == networks_.end()) return {404, {{"error", "network not found"}}};
  // The entry in configs_ stays, so joining the same ID again hands out the same config.
  networks_.erase(it);
  return {200, {{"result", true}}};
}

Answer SimState::peers() {
  std::lock_guard lock(mutex_);
  return {200, peers_};
}

// Both sides are lowered, so the case of the address does not matter, and the peer is returned as
// written. Peers with a missing or empty address never match, not even an empty request.
Answer SimState::peer(std::string_view address) {
  std::string wanted(address);
  std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::lock_guard lock(mutex_);
  for (const Json& p : peers_) {
    if (!p.is_object()) continue;
    std::string have = string_field(p, "address", "");
    std::transform(have.begin(), have.end(), have.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!have.empty() && have == wanted) return {200, p};
  }
  return {404, {{"error", "peer not found"}}};
}

Answer SimState::moons() {
  std::lock_guard lock(mutex_);
  return {200, moons_};
}

// Either part may be left out. Without a value the clock goes on from its present reading.
Json SimState::set_clock(std::optional<bool> frozen, std::optional<std::int64_t> value) {
  std::lock_guard lock(mutex_);
  const auto now = SteadyClock::now();
  // The reading must be taken before base_time and frozen change. A clock frozen at 5000 and
  // released a minute later reads 5000 here and ticks on from there; with the flag changed first
  // it would jump to 65000.
  clock_.base_value = value ? *value : clock_.at(now);
  clock_.base_time = now;
  if (frozen) clock_.frozen = *frozen;
  return {{"frozen", clock_.frozen}, {"value", clock_.base_value}};
}

}  // namespace qv1sim
