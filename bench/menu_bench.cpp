// What one menu rebuild costs the tray thread: build_menu over a connected client holding
// 1, 100 or 1000 joined networks with the fields the service reports, half of them with an
// expiry time (local-time formatting) and every one with addresses and routes.

#include <atomic>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "menu/actions.h"
#include "menu/build_menu.h"
#include "tests/unit/service/client_builder.h"

namespace {

using kestrane::Json;

// Appends six hex digits, highest first, to a ten-digit prefix, giving 16 digits in all. For 1000,
// which is 0x3E8, the id is "8056c2e21c0003e8". Ids stay distinct as long as the index fits in 24
// bits.
std::string hex_id(int i) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "8056c2e21c";
  for (int shift = 20; shift >= 0; shift -= 4) id.push_back(kHex[(i >> shift) & 0xF]);
  return id;
}

// Most fields are the same in each network; the id, name, MAC address and device name vary with
// the index. The MAC takes the last four digits of the id, so index 1000 ends in "03:e8".
Json network(int i) {
  const std::string id = hex_id(i);
  Json n = {{"id", id},
            {"name", "\xE5\xAE\xB6\xE5\xBA\xAD-" + std::to_string(i)},
            {"status", "OK"},
            {"type", "PRIVATE"},
            {"mac", "32:8e:1a:0c:" + id.substr(12, 2) + ":" + id.substr(14, 2)},
            {"portDeviceName", "ethernet_" + std::to_string(32771 + i)},
            {"dns", {{"domain", "lab.home.arpa"}, {"servers", {"10.147.20.1"}}}},
            {"allowManaged", true},
            {"allowGlobal", false},
            {"allowDefault", false},
            {"allowDNS", true},
            {"assignedAddresses", {"10.147.20.34/24", "fd8b:d512:4fd6:a3c1:e799:934f:1c9e:2a7b/88"}},
            {"routes", {{{"target", "10.147.20.0/24"}, {"via", nullptr}},
                        {{"target", "192.168.50.0/24"}, {"via", "10.147.20.1"}}}},
            {"netconfRevision", 3}};
  // Even indices get the expiry, so the run with a single network, index 0, includes one. Adding
  // the index keeps the values distinct, though below 1000 they all fall within the same second.
  if (i % 2 == 0) n["authenticationExpiryTime"] = 1765843200000 + i;
  return n;
}

// Fails each request at once, so no service has to be running; the benchmark hands the client its
// answers directly.
class NoTransport : public kestrane::HttpTransport {
 public:
  std::optional<kestrane::HttpResponse> request(std::string_view, const std::string&,
                                                const std::string&, const std::string*) override {
    return std::nullopt;
  }
};

kestrane::TrayEnvironment idle_platform() {
  kestrane::TrayEnvironment p;
  p.copy_text = [](const std::string&) {};
  p.notify = [](const std::string&) {};
  p.open_url = [](const std::string&) {};
  p.script_path = [](std::string_view name) { return std::string(name); };
  p.run_script = [](std::string_view, std::string_view, const kestrane::ElevatedCommand&) {
    return kestrane::ElevatedRun{};
  };
  p.autostart_enabled = [] { return false; };
  p.toggle_autostart = [](const kestrane::SharedFlag&) {};
  p.open_dialog = [](const std::shared_ptr<kestrane::DialogSlot>&, std::vector<std::string>) {};
  p.start_join = [](kestrane::AppState&) {};
  return p;
}

// Everything up to the loop is set-up and is not timed: the client, the networks and the menu
// actions are made once and reused by each iteration.
void BM_BuildMenu(benchmark::State& state) {
  kestrane::ServiceEnvironment deps;
  deps.make_transport = [] { return std::make_unique<NoTransport>(); };
  deps.load_credentials = [](const kestrane::CredentialQuery&) { return kestrane::CredentialOutcome{}; };
  deps.load_saved_networks = [] { return Json::object(); };
  deps.store_saved_networks = [](const Json&) {};
  kestrane::AppState app = kestrane::make_app_state(
      kestrane::create_service_client({"status", "network"}, std::move(deps)),
      std::make_shared<std::atomic<bool>>(false));
  Json list = Json::array();
  // The range argument is the number of networks: 1, 100 or 1000, as registered below.
  for (int i = 0; i < state.range(0); ++i) list.push_back(network(i));
  app.client->with([&](kestrane::ServiceClient& c) {
    kestrane::testing::connect(
        c, "t",
        {{"status", Json{{"address", "9e0b44d1f3"}, {"version", "1.14.2"}}},
         {"network", std::move(list)}});
  });
  const kestrane::MenuActions actions(app, idle_platform());
  size_t items = 0;
  for (auto _ : state) {
    // Reading the state view is timed together with building the menu, and so is destroying the
    // menu at the end of the iteration.
    kestrane::Menu menu = kestrane::build_menu(actions, kestrane::read_state_view(app));
    items = menu.size();
    // Keeps the optimizer from dropping a menu that is otherwise used just for its size.
    benchmark::DoNotOptimize(menu);
  }
  state.counters["top_level_items"] = static_cast<double>(items);
}

BENCHMARK(BM_BuildMenu)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
