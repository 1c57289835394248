// The refresh thread's rhythm, on a clock of the test's own: polls 2.5 s apart and no wake
// in between, a queued write sent at once and the state read back after it, a poll at once
// when one is asked for, and a tray without a service searching for one at the same pace.
// Then the real signal between threads.

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/refresh_loop.h"
#include "tests/unit/service/client_builder.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;
using Clock = RefreshWaiter::Clock;

// A clock that jumps: each wait ends at its deadline, or at the next scripted signal when
// that comes first; after the script's end time the loop is stopped.
class ScriptedWaiter : public RefreshWaiter {
 public:
  struct Signal {
    std::chrono::milliseconds at;
    RefreshWake wake;
    std::function<void()> before;  // e.g. queue the write the signal announces
  };

  ScriptedWaiter(std::vector<Signal> script, std::chrono::milliseconds end)
      : script_(script.begin(), script.end()), end_(end) {}

  Clock::time_point now() override { return start_ + elapsed_; }

  RefreshWake wait_until(Clock::time_point deadline) override {
    ++waits;
    const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - start_);
    if (!script_.empty() && script_.front().at <= until) {
      Signal s = std::move(script_.front());
      script_.pop_front();
      elapsed_ = std::max(elapsed_, s.at);
      if (s.before) s.before();
      return s.wake;
    }
    if (until > end_) return RefreshWake{false, false, true};
    elapsed_ = std::max(elapsed_, until);
    return {};
  }

  std::chrono::milliseconds elapsed() const { return elapsed_; }
  int waits = 0;

 private:
  Clock::time_point start_ = Clock::now();
  std::chrono::milliseconds elapsed_{0};
  std::deque<Signal> script_;
  std::chrono::milliseconds end_;
};

struct Service {
  ScriptedWaiter* clock = nullptr;
  bool reachable = true;
  std::vector<std::string> requests;  // "<ms> GET status", "<ms> POST network/…"
  std::vector<long> searches;         // when the credentials were looked for, in ms
};

class Transport : public HttpTransport {
 public:
  explicit Transport(Service& service) : service_(service) {}
  std::optional<HttpResponse> request(std::string_view method, const std::string& url,
                                      const std::string&, const std::string*) override {
    service_.requests.push_back(std::to_string(service_.clock->elapsed().count()) + " " +
                                std::string(method) + " " + url.substr(url.find('/', 7) + 1));
    return HttpResponse{200, "{}"};
  }

 private:
  Service& service_;
};

AppState make_state(Service& service) {
  ServiceEnvironment deps;
  deps.make_transport = [&service] { return std::make_unique<Transport>(service); };
  deps.load_credentials = [&service](const CredentialQuery&) {
    service.searches.push_back(static_cast<long>(service.clock->elapsed().count()));
    return service.reachable ? CredentialOutcome{Credentials{"tok", 9993}} : CredentialOutcome{};
  };
  deps.load_saved_networks = [] { return Json::object(); };
  deps.store_saved_networks = [](const Json&) {};
  return make_app_state(create_service_client({"status"}, std::move(deps)),
                        std::make_shared<std::atomic<bool>>(false));
}

void queue_dns(const AppState& app) {
  app.client->with([](ServiceClient& c) {
    c.queue_permission("0123456789abcdef", NetworkFlag::AllowDns, true, BodyLayout::Compact);
  });
}

struct CadenceCase {
  const char* name;
  bool reachable;
  // Signals at these times; `queue` queues a write just before its signal.
  std::vector<std::pair<std::chrono::milliseconds, RefreshWake>> signals;
  bool queue;
  std::vector<std::string> requests;
  std::vector<long> searches;
  int waits;
};

class RefreshCadence : public ::testing::TestWithParam<CadenceCase> {};

TEST_P(RefreshCadence, Runs) {
  const CadenceCase& c = GetParam();
  Service service;
  service.reachable = c.reachable;
  AppState app = make_state(service);
  std::vector<ScriptedWaiter::Signal> script;
  for (const auto& [at, wake] : c.signals) {
    script.push_back({at, wake, c.queue ? std::function<void()>([&app] { queue_dns(app); })
                                        : std::function<void()>()});
  }
  ScriptedWaiter clock(std::move(script), 5900ms);
  service.clock = &clock;
  int changes = 0;
  run_refresh(app.client, clock, RefreshTiming{}, [&] { ++changes; });
  EXPECT_EQ(service.requests, c.requests);
  EXPECT_EQ(service.searches, c.searches);
  EXPECT_EQ(clock.waits, c.waits) << "every wake is a poll or a signal";
  if (c.reachable) {
    EXPECT_GT(changes, 0);
  }
}

const RefreshWake kWrites{true, false, false};
const RefreshWake kPoll{false, true, false};

INSTANTIATE_TEST_SUITE_P(
    Table, RefreshCadence,
    ::testing::Values(
        CadenceCase{"IdlePollsEvery2500msAndWakesForNothingElse", true, {}, false,
                    {"0 GET status", "2500 GET status", "5000 GET status"}, {0}, 4},
        CadenceCase{"AQueuedWriteGoesOutAtOnceThenTheStateIsRead", true,
                    {{1000ms, kWrites}}, true,
                    {"0 GET status", "1000 POST network/0123456789abcdef", "1000 GET status",
                     "3500 GET status"},
                    {0}, 4},
        CadenceCase{"ASignalWithTheQueueAlreadyEmptiedSendsNothing", true,
                    {{1000ms, kWrites}}, false,
                    {"0 GET status", "2500 GET status", "5000 GET status"}, {0}, 5},
        CadenceCase{"AskedToPollItPollsAtOnceAndCountsFromThere", true, {{700ms, kPoll}},
                    false, {"0 GET status", "700 GET status", "3200 GET status",
                            "5700 GET status"},
                    {0}, 5},
        CadenceCase{"WithoutAServiceItSearchesAtThePollsPaceOnly", false, {}, false, {},
                    {0, 2500, 5000}, 4},
        // The signal's flush searches at once; after it, each poll searches once although
        // the write stays queued.
        CadenceCase{"WithAWriteQueuedAndNoServiceEachPollSearchesOnce", false,
                    {{1000ms, kWrites}}, true, {}, {0, 1000, 2500, 5000}, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefreshSignal, WakesTheWaitingThreadAndKeepsASignalGivenBeforeTheWait) {
  RefreshSignal signal;
  signal.poll_now();  // given while the refresh thread is busy
  const RefreshWake early = signal.wait_until(Clock::now() + 10s);
  EXPECT_TRUE(early.poll);
  EXPECT_FALSE(early.writes);

  const auto before = Clock::now();
  EXPECT_FALSE(signal.wait_until(before + 20ms).writes) << "nothing signalled: the deadline";
  EXPECT_GE(Clock::now() - before, 20ms);

  std::thread writer([&] {
    std::this_thread::sleep_for(20ms);
    signal.writes_queued();
  });
  const RefreshWake woken = signal.wait_until(Clock::now() + 30s);
  writer.join();
  EXPECT_TRUE(woken.writes);
  EXPECT_LT(Clock::now() - before, 10s);
}

TEST(RefreshLoop, AWriteQueuedFromAnotherThreadIsSentBeforeTheNextPoll) {
  Service service;
  ScriptedWaiter unused({}, 0ms);
  service.clock = &unused;
  AppState app = make_state(service);
  std::thread refresh([&] { run_refresh(app.client, app.client->refresh, RefreshTiming{1h}, {}); });
  const auto sent = [&] {
    return app.client->with([](ServiceClient& c) {
      return c.pending_posts().empty() && !testing::ServiceClientAccess::transport_taken(c);
    });
  };
  // The first poll, then the write: with an hour to the next poll only the signal sends it.
  while (app.client->with(
      [](ServiceClient& c) { return !testing::ServiceClientAccess::online(c); })) {
    std::this_thread::yield();
  }
  app.client->queue_writes([](ServiceClient& c) {
    c.queue_join("0123456789abcdef", "1");
  });
  const auto limit = Clock::now() + 10s;
  while (!sent() && Clock::now() < limit) std::this_thread::sleep_for(1ms);
  app.client->refresh.stop();
  refresh.join();
  ASSERT_EQ(service.requests.size(), 3u);
  EXPECT_EQ(service.requests[1], "0 POST network/0123456789abcdef");
  EXPECT_EQ(service.requests[2], "0 GET status") << "read back after the write";
}

}  // namespace
}  // namespace kestrane
