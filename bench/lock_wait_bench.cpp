// How long the tray's thread waits for the state lock while the refresh thread talks to a
// slow service. The refresh thread runs the real run_refresh against a stand-in service
// that answers every request after a fixed delay; the tray's thread does what its loop and
// menu do under the lock (read the client for the menu and the sign-on check, queue a write
// now and then) every 10 ms and records each wait. For comparison the same run is repeated
// with the requests made under the lock (ServiceClient::poll and flush_pending inside it).
//
// Prints figures; asserts nothing.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/refresh_loop.h"

namespace {

using namespace kestrane;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class SlowService : public HttpTransport {
 public:
  explicit SlowService(std::chrono::milliseconds delay) : delay_(delay) {}
  std::optional<HttpResponse> request(std::string_view method, const std::string& url,
                                      const std::string&, const std::string*) override {
    std::this_thread::sleep_for(delay_);
    if (method != "GET") return HttpResponse{200, "{}"};
    if (url.ends_with("/status")) return HttpResponse{200, R"({"address":"9e0b44d1f3","online":true})"};
    return HttpResponse{200, R"([{"id":"8056c2e21c000001","name":"bench","status":"OK"}])"};
  }

 private:
  std::chrono::milliseconds delay_;
};

struct Figures {
  double longest_ms = 0;
  double p99_ms = 0;
  size_t samples = 0;
};

Figures run(std::chrono::milliseconds delay, bool requests_under_lock, std::chrono::seconds length) {
  ServiceEnvironment deps;
  deps.make_transport = [delay] { return std::make_unique<SlowService>(delay); };
  deps.load_credentials = [](const CredentialQuery&) { return CredentialOutcome{Credentials{"tok", 9993}}; };
  deps.load_saved_networks = [] { return Json::object(); };
  deps.store_saved_networks = [](const Json&) {};
  AppState app = make_app_state(create_service_client({"status", "network"}, std::move(deps)),
                                std::make_shared<std::atomic<bool>>(false));
  const RefreshTiming timing;  // the tray's own: a poll every 2.5 s, writes sent when queued

  std::thread refresh([&] {
    if (!requests_under_lock) {
      run_refresh(app.client, app.client->refresh, timing, nullptr);
      return;
    }
    RefreshSignal& signal = app.client->refresh;
    auto next_poll = signal.now();
    for (;;) {
      const RefreshWake wake = signal.wait_until(next_poll);
      if (wake.stop) return;
      const bool flushed = app.client->with([](ServiceClient& c) {
        return c.flush_pending();
      });
      if (flushed || signal.now() >= next_poll) {
        app.client->with([](ServiceClient& c) { c.poll(); });
        next_poll = signal.now() + timing.poll_interval;
      }
    }
  });

  std::vector<double> waits;
  const auto end = Clock::now() + length;
  NodeStatus node;
  std::vector<Network> networks;
  for (int i = 0; Clock::now() < end; ++i) {
    const auto before = Clock::now();
    app.client->with([&](ServiceClient& c) {
      waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
      // What read_state_view copies out under the lock.
      (void)c.connected();
      node = c.answers().node;
      networks = c.answers().network.networks;
    });
    if (i % 100 == 99) {
      app.client->queue_writes(
          [](ServiceClient& c) { c.queue_join("8056c2e21c000001"); });
    }
    std::this_thread::sleep_for(10ms);
  }
  app.client->refresh.stop();
  refresh.join();

  std::sort(waits.begin(), waits.end());
  Figures f;
  f.samples = waits.size();
  if (!waits.empty()) {
    f.longest_ms = waits.back();
    f.p99_ms = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
  }
  return f;
}

}  // namespace

int main() {
  std::printf("tray thread's wait for the state lock, service answering every request late:\n");
  for (const auto delay : {500ms, 2500ms}) {
    for (const bool under_lock : {false, true}) {
      const Figures f = run(delay, under_lock, 8s);
      std::printf("  %4lld ms answers, %-24s longest %8.2f ms, p99 %8.2f ms (n=%zu)\n",
                  static_cast<long long>(delay.count()),
                  under_lock ? "requests under the lock:" : "requests unlocked (now):",
                  f.longest_ms, f.p99_ms, f.samples);
    }
  }
  return 0;
}
