// The refresh thread against a slow service while the user-interface side uses the client:
// nothing queued is lost or sent twice. Built with ThreadSanitizer by the tsan preset, where
// a data race fails the run.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/refresh_loop.h"
#include "state/state_view.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;

// What the slow service received, shared by every transport the client makes.
struct SlowService {
  std::chrono::milliseconds delay{20};
  std::mutex mutex;
  std::map<std::string, int> writes;  // "POST path body" / "DELETE path" -> times received
  int gets = 0;
};

class SleepingTransport : public HttpTransport {
 public:
  explicit SleepingTransport(SlowService& service) : service_(service) {}
  std::optional<HttpResponse> request(std::string_view method, const std::string& url,
                                      const std::string&, const std::string* body) override {
    std::this_thread::sleep_for(service_.delay);
    const std::string path = url.substr(url.find('/', 7) + 1);
    std::lock_guard<std::mutex> lock(service_.mutex);
    if (method == "GET") {
      // Every answer differs, so every poll changes the snapshot and sets the flag.
      ++service_.gets;
      if (path == "status") return HttpResponse{200, R"({"n":)" + std::to_string(service_.gets) + "}"};
      return HttpResponse{200, R"([{"id":"0123456789abcdef","n":)" +
                                   std::to_string(service_.gets) + "}]"};
    }
    ++service_.writes[std::string(method) + " " + path + (body ? " " + *body : "")];
    return HttpResponse{200, "{}"};
  }

 private:
  SlowService& service_;
};

TEST(RefreshConcurrency, SlowServiceLosesAndRepeatsNoWrite) {
  SlowService service;
  ServiceEnvironment deps;
  deps.make_transport = [&service] { return std::make_unique<SleepingTransport>(service); };
  deps.load_credentials = [&service](const CredentialQuery&) {
    std::this_thread::sleep_for(service.delay);  // a slow credential search, too
    return CredentialOutcome{Credentials{"tok", 9993}};
  };
  deps.load_saved_networks = [] { return Json::object(); };
  deps.store_saved_networks = [](const Json&) {};
  AppState app = make_app_state(create_service_client({"status", "network"}, std::move(deps)),
                                std::make_shared<std::atomic<bool>>(false));

  std::atomic<int> wakes{0};
  std::thread refresh([&] {
    run_refresh(app.client, app.client->refresh, RefreshTiming{2ms}, [&] { ++wakes; });
  });

  // The user-interface side: reads what the menu reads, queues writes and takes the flag.
  std::vector<std::string> expected;
  int changes_seen = 0;
  for (int i = 0; i < 60; ++i) {
    const std::string id = "00000000000000" + std::string(1, "0123456789abcdef"[i / 16]) +
                           std::string(1, "0123456789abcdef"[i % 16]);
    (void)read_state_view(app);
    app.client->queue_writes([&](ServiceClient& c) {
      c.queue_join(id, "{\"i\":" + std::to_string(i) + "}");
      if (i % 3 == 0) c.queue_leave(id);
    });
    expected.push_back("POST network/" + id + " {\"i\":" + std::to_string(i) + "}");
    if (i % 3 == 0) expected.push_back("DELETE network/" + id);
    if (app.changed_flag->exchange(false)) ++changes_seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + i % 7));
  }

  // Let the refresh thread send what is still queued.
  const auto queues_empty = [&] {
    return app.client->with([](ServiceClient& c) {
      return !c.has_queued_writes();
    });
  };
  for (int i = 0; i < 1000 && !queues_empty(); ++i) std::this_thread::sleep_for(10ms);
  app.client->refresh.stop();
  refresh.join();  // a flush under way completes first

  std::map<std::string, int> want;
  for (const std::string& w : expected) ++want[w];
  std::lock_guard<std::mutex> lock(service.mutex);
  EXPECT_EQ(service.writes, want);
  EXPECT_GT(service.gets, 0);
  EXPECT_GT(changes_seen, 0);
  EXPECT_GT(wakes.load(), 0);
}

}  // namespace
}  // namespace kestrane
