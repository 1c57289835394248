// What one poll costs the refresh thread: reading the "network" answer and its fingerprint
// (with no lock held) and the snapshot update (under the state lock); and the compact
// writer that produces saved-network files and settings texts.

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "base/compact_json.h"
#include "service/service_client.h"

namespace {

using kestrane::Json;

std::string hex_id(int i) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "8056c2e21c";
  for (int shift = 20; shift >= 0; shift -= 4) id.push_back(kHex[(i >> shift) & 0xF]);
  return id;
}

// A network object with the fields and sizes the service reports.
Json network(int i, int revision) {
  const std::string id = hex_id(i);
  return {{"id", id},
          {"name", "\xE5\xAE\xB6\xE5\xBA\xAD-" + std::to_string(i)},
          {"status", "OK"},
          {"type", "PRIVATE"},
          {"mac", "32:8e:1a:0c:" + id.substr(12, 2) + ":" + id.substr(14, 2)},
          {"mtu", 2800},
          {"portDeviceName", "Quorvane One [" + id + "]"},
          {"dns", {{"domain", "lab.home.arpa"}, {"servers", {"10.147.20.1"}}}},
          {"allowManaged", true},
          {"allowGlobal", false},
          {"allowDefault", false},
          {"allowDNS", true},
          {"assignedAddresses", {"10.147.20.34/24", "fd8b:d512:4fd6:a3c1:e799:934f:1c9e:2a7b/88"}},
          {"routes", {{{"target", "10.147.20.0/24"}, {"via", nullptr}, {"flags", 0}, {"metric", 0}},
                      {{"target", "192.168.50.0/24"}, {"via", "10.147.20.1"}, {"flags", 0},
                       {"metric", 0}}}},
          {"authenticationExpiryTime", 1765843200000},
          {"netconfRevision", revision}};
}

std::string answer(int count, int revision, const std::string& name_suffix) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) {
    Json n = network(i, revision);
    n["name"] = n["name"].get<std::string>() + name_suffix;
    list.push_back(std::move(n));
  }
  return list.dump();
}

// Answers 200 with the body that `*body` points to when it is asked.
class FixedAnswer : public kestrane::HttpTransport {
 public:
  explicit FixedAnswer(const std::string* const* body) : body_(body) {}
  std::optional<kestrane::HttpResponse> request(std::string_view, const std::string&,
                                                const std::string&, const std::string*) override {
    return kestrane::HttpResponse{200, **body_};
  }

 private:
  const std::string* const* body_;
};

std::unique_ptr<kestrane::ServiceClient> client_for(const std::string* const* body) {
  kestrane::ServiceEnvironment deps{
      [body] { return std::make_unique<FixedAnswer>(body); },
      [](const kestrane::CredentialQuery&) {
        return kestrane::CredentialOutcome{kestrane::Credentials{"token", 9993}};
      },
      [] { return Json::object(); },
      [](const Json&) {},
  };
  auto client = kestrane::create_service_client({"network"}, std::move(deps)).client;
  client->poll();
  return client;
}

// The service answers the same networks with a new revision each time: parsed and
// fingerprinted, but the snapshot stays.
void BM_PollUnchanged(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string first = answer(count, 1, "");
  const std::string second = answer(count, 2, "");
  const std::string* body = &first;
  auto client = client_for(&body);
  for (auto _ : state) {
    client->poll();
    body = body == &first ? &second : &first;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(first.size()));
  state.counters["answer_bytes"] = static_cast<double>(first.size());
}

// Every answer differs (a renamed network): the snapshot is replaced each time.
void BM_PollChanged(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string first = answer(count, 1, "a");
  const std::string second = answer(count, 1, "b");
  const std::string* body = &first;
  auto client = client_for(&body);
  for (auto _ : state) {
    client->poll();
    body = body == &first ? &second : &first;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(first.size()));
}

// The saved-network table as written to saved_networks.json.
void BM_CompactWriterSavedTable(benchmark::State& state) {
  Json table = Json::object();
  for (int i = 0; i < state.range(0); ++i) {
    const Json n = network(i, 1);
    table[hex_id(i)] = kestrane::saved_network_record(
        {hex_id(i), n["name"].get<std::string>(), *kestrane::compact_json(n)});
  }
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = kestrane::compact_json(table);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_PollUnchanged)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollChanged)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompactWriterSavedTable)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
