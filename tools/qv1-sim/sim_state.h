#pragma once
// The service's state as the simulator keeps it: the node status, the joined networks,
// what each network's controller hands out, peers, moons and the node clock. One lock
// guards it all; every operation first settles the configurations that have fallen due,
// so a join becomes OK without a timer thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv1sim {

using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// An API answer before it becomes HTTP: a status and a JSON body.
struct Answer {
  int status = 200;
  Json body;
};

// The lower-cased ID, or nullopt when the text is not 16 hexadecimal digits.
std::optional<std::string> normalize_network_id(std::string_view text);

// Text form with U+FFFD for invalid UTF-8; never throws.
std::string dump_json(const Json& value, int indent = -1);

class SimState {
 public:
  SimState();

  // Replaces everything with a scenario. On error the old state stays and the text says
  // what is wrong.
  std::optional<std::string> load(const Json& scenario);
  // The whole state in scenario form: loading it again gives the same service.
  Json scenario();

  Answer status();
  Answer networks();
  Answer network(std::string_view id);
  Answer post_network(std::string_view id, const Json& body);
  Answer delete_network(std::string_view id);
  Answer peers();
  Answer peer(std::string_view address);
  Answer moons();

  // Either part may be absent: a value restarts the clock from there; frozen stops or
  // resumes its ticking. Returns the clock as {"frozen","value"}.
  Json set_clock(std::optional<bool> frozen, std::optional<std::int64_t> value);

 private:
  struct Network {
    std::string id;  // empty when the object has no valid ID: served, but not addressable
    Json object;
    std::optional<SteadyClock::time_point> config_due;  // set while awaiting the controller
  };

  struct Clock {
    std::int64_t base_value = 0;
    SteadyClock::time_point base_time;
    bool frozen = false;
    std::int64_t at(SteadyClock::time_point when) const;
  };

  void settle(SteadyClock::time_point now);
  Network* find(const std::string& id);
  Json config_for(const std::string& id) const;
  void apply_config(Network& network);
  void show_permitted(Network& network);
  Json new_network_object(const std::string& id);

  std::mutex mutex_;
  Json status_;
  std::vector<Network> networks_;
  std::map<std::string, Json> configs_;  // per network ID, kept across leave and rejoin
  Json peers_;
  Json moons_;
  std::int64_t join_delay_ms_ = 1000;
  Clock clock_;
  int devices_made_ = 0;
};

}  // namespace qv1sim
