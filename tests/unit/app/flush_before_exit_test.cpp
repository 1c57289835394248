// The last flush at the end of the session: what the user queued goes out, also when the
// refresh thread is sending at that moment, and a service that does not answer keeps the
// process no longer than the limit.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/refresh_loop.h"
#include "tests/unit/service/client_builder.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;

// Shared with the transports, which a flush left behind at the limit may still use.
struct Service {
  std::chrono::milliseconds delay{0};
  std::mutex mutex;
  std::vector<std::string> writes;
  std::atomic<int> credential_searches{0};
};

class Transport : public HttpTransport {
 public:
  explicit Transport(std::shared_ptr<Service> service) : service_(std::move(service)) {}
  std::optional<HttpResponse> request(std::string_view method, const std::string& url,
                                      const std::string&, const std::string* body) override {
    std::this_thread::sleep_for(service_->delay);
    std::lock_guard<std::mutex> lock(service_->mutex);
    service_->writes.push_back(std::string(method) + " " + url.substr(url.find('/', 7) + 1) +
                               (body ? " " + *body : ""));
    return HttpResponse{200, "{}"};
  }

 private:
  std::shared_ptr<Service> service_;
};

AppState make_state(const std::shared_ptr<Service>& service, bool connected) {
  ServiceEnvironment deps;
  deps.make_transport = [service] { return std::make_unique<Transport>(service); };
  deps.load_credentials = [service](const CredentialQuery&) {
    ++service->credential_searches;
    return CredentialOutcome{};
  };
  deps.load_saved_networks = [] { return Json::object(); };
  deps.store_saved_networks = [](const Json&) {};
  AppState app = make_app_state(create_service_client({"status", "network"}, std::move(deps)),
                                std::make_shared<std::atomic<bool>>(false));
  if (connected) {
    app.client->with([](ServiceClient& c) {
      c.apply_credentials(CredentialOutcome{Credentials{"t", 9993}});
      testing::ServiceClientAccess::set_online(c, true);
    });
  }
  return app;
}

// A POST to the network with `body` as given, which tells the writes apart.
void queue_post(AppState& app, const std::string& body) {
  app.client->with([&](ServiceClient& c) {
    c.queue_join("0123456789abcdef", body);
  });
}

std::vector<std::string> writes(Service& service) {
  std::lock_guard<std::mutex> lock(service.mutex);
  return service.writes;
}

TEST(FlushBeforeExit, SendsWhatIsQueued) {
  auto service = std::make_shared<Service>();
  AppState app = make_state(service, true);
  queue_post(app, R"({"allowDNS":true})");
  EXPECT_TRUE(flush_before_exit(app.client, 1000ms));
  EXPECT_EQ(writes(*service),
            std::vector<std::string>{R"(POST network/0123456789abcdef {"allowDNS":true})"});
}

TEST(FlushBeforeExit, WaitsForTheRefreshThreadsFlushThenSendsTheRest) {
  auto service = std::make_shared<Service>();
  service->delay = 100ms;
  AppState app = make_state(service, true);
  queue_post(app, "1");
  // The refresh thread has taken "1" and holds the transport while it is sent.
  std::thread refresh([&] { app.client->flush(); });
  const auto taken_by = std::chrono::steady_clock::now() + 10s;
  while (app.client->with([](ServiceClient& c) { return !testing::ServiceClientAccess::transport_taken(c); }) &&
         std::chrono::steady_clock::now() < taken_by) {
    std::this_thread::yield();
  }
  queue_post(app, "2");
  EXPECT_TRUE(flush_before_exit(app.client, 1000ms));
  refresh.join();
  // The refresh thread polls after its flush; only the writes matter here.
  std::vector<std::string> posts;
  for (const std::string& w : writes(*service)) {
    if (w.rfind("POST ", 0) == 0) posts.push_back(w);
  }
  EXPECT_EQ(posts, (std::vector<std::string>{"POST network/0123456789abcdef 1",
                                             "POST network/0123456789abcdef 2"}));
}

// The refresh thread has taken every write off the queue and is still sending it: nothing is
// queued, yet the exchange in flight must end before the process may.
TEST(FlushBeforeExit, WaitsForAnExchangeInFlightWithNothingLeftQueued) {
  auto service = std::make_shared<Service>();
  service->delay = 300ms;
  AppState app = make_state(service, true);
  queue_post(app, "1");
  std::thread refresh([&] {
    app.client->flush(ServiceClient::FlushCredentials::HeldOnly);
  });
  const auto taken_by = std::chrono::steady_clock::now() + 10s;
  while (app.client->with([](ServiceClient& c) { return !testing::ServiceClientAccess::transport_taken(c); }) &&
         std::chrono::steady_clock::now() < taken_by) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(flush_before_exit(app.client, 1000ms));
  EXPECT_EQ(writes(*service), std::vector<std::string>{"POST network/0123456789abcdef 1"})
      << "the flush returned before the write in flight arrived";
  refresh.join();
}

TEST(FlushBeforeExit, AServiceThatDoesNotAnswerIsLeftAtTheLimit) {
  auto service = std::make_shared<Service>();
  service->delay = 3000ms;
  AppState app = make_state(service, true);
  queue_post(app, "1");
  EXPECT_FALSE(flush_before_exit(app.client, 100ms));
}

TEST(FlushBeforeExit, WithoutCredentialsNothingIsSearchedForOrSent) {
  auto service = std::make_shared<Service>();
  AppState app = make_state(service, false);
  queue_post(app, "1");
  EXPECT_TRUE(flush_before_exit(app.client, 1000ms));
  EXPECT_EQ(service->credential_searches.load(), 0) << "no search, so no elevation prompt";
  EXPECT_TRUE(writes(*service).empty());
}

}  // namespace
}  // namespace kestrane
