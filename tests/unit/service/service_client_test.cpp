// The client's state machine against a stand-in transport.

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/service_client.h"
#include "tests/unit/service/client_builder.h"

namespace kestrane {
namespace {

using A = testing::ServiceClientAccess;

// Owns copies of the arguments, which the transport gets only as views, references and a pointer,
// so tests can look at a request after the call has returned. An absent body is kept apart from an
// empty one.
struct Request {
  std::string method;
  std::string url;
  std::string token;
  std::optional<std::string> body;
};

// What the stand-in service answers, and what it was asked; shared by every transport the
// client creates.
struct FakeService {
  // No response at all stands for a service that cannot be reached, which the client treats
  // differently from an error status. Tests replace this to script the answers.
  std::function<std::optional<HttpResponse>(const Request&)> answer =
      [](const Request&) { return std::nullopt; };
  std::vector<Request> requests;
  int transports_made = 0;
  std::vector<std::string> events;  // "load" and "request" in the order they happened
  std::optional<Credentials> credentials = Credentials{"tok", 9993};
  std::vector<bool> elevation_allowed;
  // Whole queries are kept so that a test can check later which tokens were passed over and
  // whether elevation was allowed.
  std::vector<CredentialQuery> queries;
  // When set, answers the credential search instead of `credentials`.
  std::function<CredentialOutcome(const CredentialQuery&)> search;
  // What the client reads as its saved table. Tables it writes go to `stores` and are not fed back
  // here.
  Json saved_file = Json::object();
  std::vector<Json> stores;
};

// Holds only a reference, so the log goes on in one place when the client replaces its transport.
// The FakeService must outlive the client, which is why each test declares it first.
class StandInTransport : public HttpTransport {
 public:
  explicit StandInTransport(FakeService& service) : service_(service) {}
  std::optional<HttpResponse> request(std::string_view method, const std::string& url,
                                      const std::string& token,
                                      const std::string* body) override {
    Request r{std::string(method), url, token,
              body ? std::optional<std::string>(*body) : std::nullopt};
    service_.requests.push_back(r);
    service_.events.push_back("request");
    return service_.answer(r);
  }

 private:
  FakeService& service_;
};

// The callbacks are given by position: transport factory, credential search, loading the saved
// table, storing it. They capture the service by reference, so a test can change answers or
// credentials after the client has been made. Reading the saved table logs no event.
ServiceEnvironment stand_ins(FakeService& s) {
  return {
      [&s] {
        ++s.transports_made;
        return std::make_unique<StandInTransport>(s);
      },
      [&s](const CredentialQuery& query) {
        s.events.push_back("load");
        s.elevation_allowed.push_back(query.allow_elevation);
        s.queries.push_back(query);
        return s.search ? s.search(query) : CredentialOutcome(s.credentials);
      },
      [&s] { return s.saved_file; },
      [&s](const Json& table) { s.stores.push_back(table); },
  };
}

// The map is captured by value, so the returned function does not depend on the argument. A path
// that is not listed gets 404, which is an answer from a running service, unlike no response.
std::function<std::optional<HttpResponse>(const Request&)> by_path(
    std::map<std::string, HttpResponse> answers) {
  return [answers](const Request& r) -> std::optional<HttpResponse> {
    const std::string path = r.url.substr(r.url.rfind('/') + 1);
    const auto it = answers.find(path);
    if (it == answers.end()) return HttpResponse{404, ""};
    return it->second;
  };
}

std::vector<std::string> urls(const FakeService& s) {
  std::vector<std::string> out;
  for (const Request& r : s.requests) out.push_back(r.method + " " + r.url);
  return out;
}

// Creation reads the saved table but searches for no credentials and asks the service nothing. The
// returned flag and changed_flag() are the same atomic, so clearing one shows through the other,
// and it starts set so that the first reader sees a change.
TEST(ServiceClient, CreationMakesNoRequestAndSharesTheFlag) {
  FakeService s;
  s.saved_file = Json{{"0123456789abcdef", {{"id", "0123456789abcdef"}}}};
  auto [client, flag] = create_service_client({"status", "network"}, stand_ins(s));
  EXPECT_TRUE(s.requests.empty());
  EXPECT_TRUE(s.events.empty());
  EXPECT_EQ(A::saved_table(*client), s.saved_file);
  EXPECT_TRUE(flag->load());
  flag->store(false);
  EXPECT_FALSE(client->changed_flag()->load());
  EXPECT_FALSE(client->connected());
}

TEST(ServiceClient, FirstPollLoadsCredentialsFirstAndKeepsSavedNetworksWhileDown) {
  FakeService s;
  s.saved_file = Json{{"k", 1}};
  auto [client, flag] = create_service_client({"status", "network"}, stand_ins(s));
  client->poll();
  // One credential search comes before both requests. "network" is still asked after "status" got
  // no response; only a refused token cuts a poll short.
  EXPECT_EQ(s.events, (std::vector<std::string>{"load", "request", "request"}));
  EXPECT_EQ(urls(s), (std::vector<std::string>{"GET http://127.0.0.1:9993/status",
                                                "GET http://127.0.0.1:9993/network"}));
  EXPECT_EQ(s.requests[0].token, "tok");
  EXPECT_FALSE(s.requests[0].body);
  // The saved networks come from the file, not the service, so they are in the snapshot even when
  // every request failed.
  EXPECT_EQ(A::snapshot(*client).at("saved_networks"), s.saved_file);
  EXPECT_FALSE(A::online(*client));
}

// Without a token the poll stops before the transport but still puts the saved networks into the
// snapshot. Port 0 means that no credentials are held.
TEST(ServiceClient, NoCredentialsMeansNoRequest) {
  FakeService s;
  s.credentials.reset();
  auto [client, flag] = create_service_client({"status"}, stand_ins(s));
  client->poll();
  EXPECT_TRUE(s.requests.empty());
  EXPECT_TRUE(A::snapshot(*client).contains("saved_networks"));
  EXPECT_EQ(A::port(*client), 0);
}

// A 401 on the first endpoint ends the poll, clears the token and sets the port back to 0. The
// next poll therefore has to search for credentials before it can ask anything.
TEST(ServiceClient, UnauthorisedStatusDropsCredentialsAndSkipsTheRest) {
  FakeService s;
  s.answer = by_path({{"status", {401, ""}}, {"network", {200, "[]"}}});
  auto [client, flag] = create_service_client({"status", "network"}, stand_ins(s));
  client->poll();
  EXPECT_EQ(urls(s), (std::vector<std::string>{"GET http://127.0.0.1:9993/status"}));
  EXPECT_FALSE(A::online(*client));
  EXPECT_TRUE(A::token(*client).empty());
  EXPECT_EQ(A::port(*client), 0);
  EXPECT_EQ(A::error_count(*client), 1u) << "the skipped \"network\" must not reset it";

  // Cleared so that the first event checked below belongs to the second poll.
  s.events.clear();
  s.answer = by_path({{"status", {200, "{}"}}, {"network", {200, "[]"}}});
  client->poll();
  ASSERT_FALSE(s.events.empty());
  EXPECT_EQ(s.events.front(), "load");
  EXPECT_TRUE(A::online(*client));
  EXPECT_TRUE(client->connected());
}

// A token that one endpoint accepts and another refuses in the same poll is kept: the
// refusal counts as that endpoint's failure, so no copy is due and the token is not dropped.
TEST(ServiceClient, ARefusalBesideAnAcceptanceInOnePollKeepsTheToken) {
  FakeService s;
  s.answer = by_path({{"status", {200, "{}"}}, {"network", {403, ""}}});
  auto [client, flag] = create_service_client({"status", "network"}, stand_ins(s));
  client->allow_prompts();
  for (int i = 0; i < 3; ++i) client->poll();
  EXPECT_EQ(A::token(*client), "tok");
  EXPECT_TRUE(A::credential_policy(*client).refused().empty());
  // One and not three after three polls: the accepted "status" resets the count each time, and the
  // refused "network" then raises it to 1.
  EXPECT_EQ(A::error_count(*client), 1u);  // counted as the failure of "network"
  ASSERT_EQ(s.queries.size(), 3u);
  // Starts at 1 because the first query after allow_prompts() may allow elevation. The later ones
  // must not, and must have no token to pass over.
  for (size_t i = 1; i < s.queries.size(); ++i) {
    EXPECT_FALSE(s.queries[i].allow_elevation) << i;
    EXPECT_TRUE(s.queries[i].passed_over.empty()) << i;
  }
}

// credential_search() hands out the search for the caller to run, and apply_credentials() closes
// it. Until then a second request for a search gets nothing, and refresh_credentials() returns
// without searching. The query is logged only when load() runs.
TEST(ServiceClient, OneCredentialSearchAtATime) {
  FakeService s;
  auto [client, flag] = create_service_client({"status"}, stand_ins(s));
  std::optional<CredentialSearch> first = client->credential_search();
  ASSERT_TRUE(first);
  EXPECT_FALSE(client->credential_search()) << "a second search while the first is out";
  client->refresh_credentials();
  EXPECT_TRUE(s.queries.empty()) << "nor one on the caller's thread";
  client->apply_credentials(first->load(first->query));
  EXPECT_TRUE(client->credential_search()) << "the next one, once the first is applied";
}

// Only 200 is success; only 401 and 403 say the token is no good.
TEST(ServiceClient, ErrorAnswersCountAndOnlyRefusalsDropTheToken) {
  struct Case {
    const char* name;
    HttpResponse answer;
    bool online;
    Json stored;  // null also when nothing was stored
    bool token_kept;
  };
  const Case cases[] = {
      {"200 with an object", {200, " {\"a\":1}\n"}, true, Json{{"a", 1}}, true},
      {"200 with an empty body", {200, ""}, true, Json(), true},
      {"200 with garbage", {200, "{\"a\":1} trailing"}, true, Json(), true},
      {"204 is an error", {204, ""}, false, Json(), true},
      {"500 is an error", {500, "{}"}, false, Json(), true},
      {"503 is an error", {503, ""}, false, Json(), true},
      {"404 is an error", {404, ""}, false, Json(), true},
      {"302 is an error", {302, ""}, false, Json(), true},
      {"401 refuses the token", {401, ""}, false, Json(), false},
      {"403 refuses the token", {403, ""}, false, Json(), false},
  };
  for (const Case& c : cases) {
    FakeService s;
    s.answer = [&](const Request&) { return c.answer; };
    auto [client, flag] = create_service_client({"status"}, stand_ins(s));
    client->poll();
    EXPECT_EQ(A::online(*client), c.online) << c.name;
    EXPECT_EQ(A::snapshot(*client).contains("status"), c.online) << c.name;
    // Checked first because at() throws when the key is missing, as it is after an error answer.
    if (c.online) {
      EXPECT_EQ(A::snapshot(*client).at("status"), c.stored) << c.name;
    }
    EXPECT_EQ(A::error_count(*client), c.online ? 0u : 1u) << c.name;
    EXPECT_EQ(!A::token(*client).empty(), c.token_kept) << c.name;
    // A dropped token is also remembered as refused, so that a later search can be told to pass
    // over it.
    EXPECT_EQ(A::credential_policy(*client).refused().contains("tok"), !c.token_kept) << c.name;
  }
}

TEST(ServiceClient, UnreachableServiceAlternatesHostsAndKeepsTheToken) {
  FakeService s;
  auto [client, flag] = create_service_client({"status"}, stand_ins(s));
  for (int i = 0; i < 3; ++i) client->poll();
  EXPECT_EQ(urls(s), (std::vector<std::string>{"GET http://127.0.0.1:9993/status",
                                                "GET http://[::1]:9993/status",
                                                "GET http://127.0.0.1:9993/status"}));
  EXPECT_EQ(A::token(*client), "tok");
  EXPECT_EQ(s.transports_made, 4);  // one at creation, a fresh one after every offline poll
  EXPECT_EQ(A::host(*client), "::1");
}

// The comparison leaves out the clock, and an answer found equal is not stored at all. The
// snapshot thus keeps clock 1 after the second poll and jumps to 3 once the address differs.
TEST(ServiceClient, AnswerDifferingOnlyInClockChangesNothing) {
  FakeService s;
  std::string status = R"({"address":"abcdef0123","clock":1})";
  s.answer = [&](const Request&) { return HttpResponse{200, status}; };
  auto [client, flag] = create_service_client({"status"}, stand_ins(s));
  client->poll();
  // exchange() checks the flag and clears it in one step, so a later true can only come from a
  // later poll.
  EXPECT_TRUE(flag->exchange(false));

  status = R"({"address":"abcdef0123","clock":2})";
  client->poll();
  EXPECT_FALSE(flag->load());
  EXPECT_EQ(client->snapshot_value({"status", "clock"}), 1);

  status = R"({"address":"abcdef0124","clock":3})";
  client->poll();
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(client->snapshot_value({"status", "clock"}), 3);
}

TEST(ServiceClient, GoingOfflineSetsTheFlagAndKeepsTheSnapshot) {
  FakeService s;
  s.answer = by_path({{"status", {200, "{\"v\":1}"}}});
  auto [client, flag] = create_service_client({"status"}, stand_ins(s));
  client->poll();
  // Clears the flag set by the first successful poll, so that the check below sees only the change
  // to offline.
  flag->store(false);
  s.answer = [](const Request&) { return std::nullopt; };
  client->poll();
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(client->snapshot_value({"status", "v"}), 1);
}

// A flush that finds no token returns false, keeps the queued writes for a later try and leaves
// the flag alone, since nothing changed.
TEST(ServiceClient, FlushWithoutCredentialsKeepsBothQueues) {
  FakeService s;
  s.credentials.reset();
  auto [client, flag] = create_service_client({"status"}, stand_ins(s));
  client->queue_join("0123456789abcdef");
  client->queue_leave("fedcba9876543210");
  flag->store(false);
  EXPECT_FALSE(client->flush_pending());
  EXPECT_EQ(client->pending_posts().size(), 1u);
  EXPECT_EQ(client->pending_deletes().size(), 1u);
  EXPECT_TRUE(s.requests.empty());
  EXPECT_FALSE(flag->load());
}

// The leave is queued first yet sent last, because posts go before deletes. None of the three gets
// a response, but each is taken off its queue all the same: the flush returns true, and the next
// one has nothing to send. A lost write is not repeated.
TEST(ServiceClient, FlushSendsPostsThenDeletesOnceEvenWhenTheyFail) {
  FakeService s;
  s.answer = [](const Request&) { return std::nullopt; };
  auto [client, flag] = create_service_client({"status"}, stand_ins(s));
  const std::string body = "{ \"allowManaged\": true }";
  client->queue_leave("fedcba9876543210");
  client->queue_permission("0123456789abcdef", NetworkFlag::AllowManaged, true,
                           BodyLayout::Spaced);
  client->queue_join("1111111111111111");
  // Queuing comes before this line, so the flag seen set later was set by the flush itself.
  flag->store(false);
  EXPECT_TRUE(client->flush_pending());
  EXPECT_EQ(urls(s), (std::vector<std::string>{
                         "POST http://127.0.0.1:9993/network/0123456789abcdef",
                         "POST http://127.0.0.1:9993/network/1111111111111111",
                         "DELETE http://127.0.0.1:9993/network/fedcba9876543210"}));
  // The body is compared byte for byte: the spaced layout puts blanks inside the braces. A join
  // sends an empty object, and a delete sends no body.
  EXPECT_EQ(s.requests[0].body, body);
  EXPECT_EQ(s.requests[1].body, "{}");
  EXPECT_FALSE(s.requests[2].body);
  EXPECT_TRUE(client->pending_posts().empty());
  EXPECT_TRUE(client->pending_deletes().empty());
  EXPECT_TRUE(flag->load());
  EXPECT_FALSE(client->flush_pending());
}

// Three of the six entries remain; those with no ID, a numeric ID or no object at all are left
// out. The order is by byte value, so "B" comes before "a".
TEST(ServiceClient, NetworksKeepsObjectsWithAStringIdSorted) {
  FakeService s;
  s.answer = by_path({{"network", {200, R"([{"id":"b"},{"name":"no id"},{"id":7},"text",
                                         {"id":"B"},{"id":"a","name":"x"}])"}}});
  auto [client, flag] = create_service_client({"network"}, stand_ins(s));
  // Before the first poll there is no "network" answer, and networks_of() must take that as an
  // empty list.
  EXPECT_TRUE(networks_of(client->snapshot_value({"network"})).empty());
  client->poll();
  const auto list = networks_of(client->snapshot_value({"network"}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].first, "B");
  EXPECT_EQ(list[1].first, "a");
  EXPECT_EQ(list[1].second, (Json{{"id", "a"}, {"name", "x"}}));
  EXPECT_EQ(list[2].first, "b");
}

// The walk starts at the whole snapshot, and a missing key leaves it where it is. {"nope", "top"}
// therefore stays at the root and then finds 5, while {"status", "nope"} stays on the status
// object. Ending on an object gives null, as does any key after a plain value: "top" is 5, which
// has no "status" to go into.
TEST(ServiceClient, SnapshotValueFollowsTheKeyPath) {
  FakeService s;
  auto [client, flag] = create_service_client({}, stand_ins(s));
  const Json answers =
      Json::parse(R"({"status":{"address":"abc","config":{"port":1}},"top":5,"network":[1]})");
  // Puts the answers straight into the client, which was created with no endpoints, so that the
  // path walk is tested without a poll.
  for (const auto& [path, answer] : answers.items()) A::set_answer(*client, path, answer);
  struct Case {
    const char* name;
    std::initializer_list<std::string_view> path;
    Json expected;
  };
  const Case cases[] = {
      {"leaf", {"status", "address"}, "abc"},
      {"nested leaf", {"status", "config", "port"}, 1},
      {"path ending at an object", {"status", "config"}, Json()},
      {"array is a value", {"network"}, Json::array({1})},
      {"missing key keeps the current object", {"nope", "top"}, 5},
      {"missing last key", {"status", "nope"}, Json()},
      {"past a value", {"top", "status", "address"}, Json()},
  };
  for (const Case& c : cases) EXPECT_EQ(client->snapshot_value(c.path), c.expected) << c.name;
}

// Elevation has to be enabled with allow_prompts(), and the permission is used up once a search
// reports that the copy ran: true, false, false. The second client is never given it, so both its
// queries say false.
TEST(ServiceClient, TheSearchIsAskedWhatThePolicySaysAndTellsItWhatItRead) {
  FakeService s;
  s.search = [](const CredentialQuery&) {
    CredentialOutcome o;
    o.report.copy = ElevatedCopy::Ran;
    return o;
  };
  auto [tray, tray_flag] = create_service_client({"status"}, stand_ins(s));
  tray->allow_prompts();
  for (int i = 0; i < 3; ++i) tray->refresh_credentials();
  // The start's copy, once: the search said it ran.
  EXPECT_EQ(s.elevation_allowed, (std::vector<bool>{true, false, false}));

  s.elevation_allowed.clear();
  auto [dialog, dialog_flag] = create_service_client({"status"}, stand_ins(s));
  dialog->refresh_credentials();
  dialog->refresh_credentials();
  EXPECT_EQ(s.elevation_allowed, (std::vector<bool>{false, false}));
}

// A search that finds new credentials rebuilds the URL from the current host, so the port change
// from 9993 to 1234 keeps ::1. A search that finds none leaves the held token and port as they
// were.
TEST(ServiceClient, RefreshWithNewCredentialsRebuildsTheUrlOnTheCurrentHost) {
  FakeService s;
  auto [client, flag] = create_service_client({"status"}, stand_ins(s));
  A::set_host(*client, "::1");
  client->refresh_credentials();
  EXPECT_EQ(A::base_url(*client), "http://[::1]:9993/");
  s.credentials = Credentials{"tok", 1234};
  client->refresh_credentials();
  EXPECT_EQ(A::base_url(*client), "http://[::1]:1234/");
  s.credentials.reset();
  client->refresh_credentials();
  EXPECT_EQ(A::token(*client), "tok");
  EXPECT_EQ(A::port(*client), 1234);
}

// Records are keyed by ID, so remembering the same ID again replaces the first record. Every call
// stores the whole table.
TEST(ServiceClient, RememberAndForgetStoreTheTableAndRefreshTheSnapshot) {
  FakeService s;
  auto [client, flag] = create_service_client({"status"}, stand_ins(s));
  flag->store(false);
  client->remember_saved_network({"0123456789abcdef", "first", "{}"});
  client->remember_saved_network({"0123456789abcdef", "second", "{\"a\":1}"});
  const Json record = {{"id", "0123456789abcdef"}, {"name", "second"}, {"settings", "{\"a\":1}"}};
  ASSERT_EQ(s.stores.size(), 2u);
  EXPECT_EQ(s.stores[1], (Json{{"0123456789abcdef", record}}));
  EXPECT_EQ(A::snapshot(*client).at("saved_networks"), s.stores[1]);
  EXPECT_TRUE(flag->exchange(false));

  // Forgetting an unknown ID leaves the table equal but still stores it and sets the flag.
  client->forget_saved_network("ffffffffffffffff");
  ASSERT_EQ(s.stores.size(), 3u);
  EXPECT_EQ(s.stores[2], s.stores[1]);
  EXPECT_TRUE(flag->exchange(false));
  client->forget_saved_network("0123456789abcdef");
  EXPECT_EQ(s.stores.back(), Json::object());
  EXPECT_EQ(A::snapshot(*client).at("saved_networks"), Json::object());
}

// Runs the phased operations with a guard that records whether it is held, as the state
// lock of the tray process would be.
struct RecordingGuard {
  ServiceClient* client;
  bool* held;
  template <typename F>
  decltype(auto) operator()(F&& f) const {
    EXPECT_FALSE(*held) << "the guard is taken twice";
    *held = true;
    // Clears the mark from a destructor, because the result of f is returned directly: the guard
    // stays held while f runs and is let go on every way out, an exception included.
    struct Release {
      bool* held;
      ~Release() { *held = false; }
    } release{held};
    return f(*client);
  }
};

TEST(ServiceClient, GuardedPollAndFlushHoldNoGuardWhileAskingTheService) {
  FakeService s;
  bool held = false;
  int asked_while_held = 0;
  std::string status = "401";
  s.answer = [&](const Request& r) -> std::optional<HttpResponse> {
    if (held) ++asked_while_held;
    if (status == "down") return std::nullopt;
    if (status == "401" && r.url.ends_with("/status")) return HttpResponse{401, ""};
    return HttpResponse{200, r.url.ends_with("/status") ? R"({"address":"a"})" : "[]"};
  };
  ServiceEnvironment deps = stand_ins(s);
  // The copy of the original callback is captured before the assignment replaces it; a reference
  // would make the wrapper call itself.
  deps.load_credentials = [&, load = deps.load_credentials](const CredentialQuery& query) {
    if (held) ++asked_while_held;
    return load(query);
  };
  auto [client, flag] = create_service_client({"status", "network"}, std::move(deps));
  const RecordingGuard guard{client.get(), &held};

  ServiceClient::poll_guarded(guard);  // 401: "network" is not asked, the token goes
  EXPECT_EQ(urls(s), (std::vector<std::string>{"GET http://127.0.0.1:9993/status"}));
  EXPECT_TRUE(A::token(*client).empty());
  status = "200";
  s.events.clear();
  ServiceClient::poll_guarded(guard);  // the token is read again before any request
  EXPECT_EQ(s.events, (std::vector<std::string>{"load", "request", "request"}));
  EXPECT_TRUE(client->connected());
  EXPECT_EQ(client->snapshot_value({"status", "address"}), "a");

  client->queue_join("0123456789abcdef");
  client->queue_leave("fedcba9876543210");
  EXPECT_EQ(ServiceClient::flush_guarded(guard), ServiceClient::FlushResult::Sent);
  EXPECT_EQ(ServiceClient::flush_guarded(guard), ServiceClient::FlushResult::Nothing);
  // The host is ::1 because the refused first poll counted as offline and switched it. The
  // successful poll and the flush then stayed there.
  EXPECT_EQ(urls(s).back(), "DELETE http://[::1]:9993/network/fedcba9876543210");
  status = "down";  // the host alternates, the token stays
  ServiceClient::poll_guarded(guard);
  ServiceClient::poll_guarded(guard);
  const std::vector<std::string> all = urls(s);
  EXPECT_EQ(std::vector<std::string>(all.end() - 4, all.end()),
            (std::vector<std::string>{"GET http://[::1]:9993/status", "GET http://[::1]:9993/network",
                                      "GET http://127.0.0.1:9993/status",
                                      "GET http://127.0.0.1:9993/network"}));
  EXPECT_EQ(A::host(*client), "::1");
  EXPECT_EQ(A::token(*client), "tok");
  EXPECT_EQ(asked_while_held, 0);
}

TEST(ServiceClient, WritesQueuedDuringAnExchangeWaitForTheNextFlushAndGoOnce) {
  FakeService s;
  // The answer callback is written before the client exists, so it reaches the client through this
  // pointer, which is set right after creation.
  ServiceClient* shared = nullptr;
  std::vector<std::pair<std::string, std::string>> queue_during;  // (method, network) to queue
  s.answer = [&](const Request& r) -> std::optional<HttpResponse> {
    // Another thread queues while this request is on its way.
    for (const auto& [method, network] : queue_during) {
      if (method == "POST") shared->queue_join(network);
      if (method == "DELETE") shared->queue_leave(network);
    }
    // Emptied after use, so that only the first request of an exchange queues these writes.
    // Otherwise each later request would queue them again.
    queue_during.clear();
    return HttpResponse{200, r.method == "GET" ? "{}" : ""};
  };
  auto [client, flag] = create_service_client({"status"}, stand_ins(s));
  shared = client.get();
  // Takes no lock, because everything here runs on one thread; the queuing happens inside the
  // answer callback instead.
  const auto guard = [&](auto&& f) { return f(*client); };

  // A join queued while a poll is under way is sent by the next flush.
  queue_during = {{"POST", "1111111111111111"}};
  ServiceClient::poll_guarded(guard);
  EXPECT_TRUE(A::online(*client));
  EXPECT_EQ(client->pending_posts().size(), 1u);

  // Writes queued while a flush sends the earlier ones stay queued for the next flush.
  queue_during = {{"POST", "2222222222222222"}, {"DELETE", "3333333333333333"}};
  // This flush sends only the join for 1111111111111111. The two writes queued while that request
  // is out stay for the following flush, so the five expected checks end with nothing left to
  // send.
  EXPECT_EQ(ServiceClient::flush_guarded(guard), ServiceClient::FlushResult::Sent);
  EXPECT_EQ(client->pending_posts().size(), 1u);
  EXPECT_EQ(client->pending_deletes().size(), 1u);
  EXPECT_EQ(ServiceClient::flush_guarded(guard), ServiceClient::FlushResult::Sent);
  EXPECT_EQ(ServiceClient::flush_guarded(guard), ServiceClient::FlushResult::Nothing);
  EXPECT_EQ(urls(s), (std::vector<std::string>{
                         "GET http://127.0.0.1:9993/status",
                         "POST http://127.0.0.1:9993/network/1111111111111111",
                         "POST http://127.0.0.1:9993/network/2222222222222222",
                         "DELETE http://127.0.0.1:9993/network/3333333333333333"}));
}

// begin_poll() takes the transport out of the client, and finish_poll() gives it back. In between
// no other poll or flush can begin, and the queued join stays in place.
TEST(ServiceClient, OnlyOneExchangeHoldsTheTransport) {
  FakeService s;
  s.answer = [](const Request&) { return HttpResponse{200, "{}"}; };
  auto [client, flag] = create_service_client({"status"}, stand_ins(s));
  // Credentials are loaded first, so that the flush below is turned away for the missing transport
  // and not for a missing token.
  client->refresh_credentials();
  client->queue_join("0123456789abcdef");
  std::optional<PollExchange> poll = client->begin_poll(false);
  ASSERT_TRUE(poll);
  // A flush begun meanwhile finds no transport: it takes nothing and sends nothing.
  const auto guard = [&](auto&& f) { return f(*client); };
  using Flush = ServiceClient::FlushCredentials;
  EXPECT_EQ(ServiceClient::flush_guarded(guard, Flush::HeldOnly), ServiceClient::FlushResult::Busy);
  EXPECT_FALSE(client->begin_flush());
  EXPECT_FALSE(client->begin_poll(false));
  EXPECT_EQ(client->pending_posts().size(), 1u);
  poll->run();
  client->finish_poll(*poll);
  EXPECT_TRUE(client->flush_pending());
  // One GET from the poll and one POST from the flush after it; the attempts turned away in
  // between sent nothing.
  EXPECT_EQ(s.requests.size(), 2u);
}

// The service is reinstalled with a new token while the profile copy holds the old one, and
// the tray cannot read the service's directory: the refused token is passed over, the copy
// runs for it once, and a copy that brought nothing is not repeated.
TEST(ServiceClient, RefusedTokensArePassedOverAndCopiedForOnce) {
  FakeService s;
  std::string service_token = "old";
  std::string profile = "old";
  bool copy_works = true;
  int elevations = 0;
  s.answer = [&](const Request& r) -> std::optional<HttpResponse> {
    if (r.token == service_token) return HttpResponse{200, "{}"};
    return HttpResponse{401, ""};
  };
  s.search = [&](const CredentialQuery& q) {
    CredentialOutcome o;
    // Models the copy: it runs only when the profile's token is one to pass over and elevation is
    // allowed. When it works, the same search already returns the new token; when it does not, the
    // old one is returned again.
    if (q.passed_over.contains(profile) && q.allow_elevation) {
      ++elevations;
      o.report.copy = copy_works ? ElevatedCopy::Ran : ElevatedCopy::NotStarted;
      if (copy_works) profile = service_token;
    }
    o.credentials = Credentials{profile, 9993};
    return o;
  };
  auto [client, flag] = create_service_client({"status"}, stand_ins(s));
  client->allow_prompts();
  client->poll();
  EXPECT_TRUE(A::online(*client));

  for (const std::string next : {"new", "newer"}) {
    SCOPED_TRACE(next);
    service_token = next;
    // This poll sends the previous token and gets 401. The next poll's search passes that token
    // over, copies the new one and goes online with a single request, so each new token costs one
    // elevation and two make 2.
    client->poll();  // refused
    EXPECT_FALSE(A::online(*client));
    s.requests.clear();
    client->poll();
    ASSERT_EQ(s.requests.size(), 1u);
    EXPECT_EQ(s.requests[0].token, next);
    EXPECT_TRUE(A::online(*client));
  }
  EXPECT_EQ(elevations, 2);

  // The copy finds nothing new (a declined prompt, say): the old token keeps being sent,
  // never prompted for again.
  copy_works = false;
  service_token = "newest";
  // The first of these polls has "newer" refused, and the second tries the one copy allowed for
  // it, which raises the count to 3. The other three search without elevation and send "newer"
  // again.
  for (int i = 0; i < 5; ++i) client->poll();
  EXPECT_EQ(elevations, 3);
  EXPECT_FALSE(A::online(*client));
  EXPECT_EQ(s.requests.back().token, "newer");
  EXPECT_FALSE(s.queries.back().allow_elevation);
  // Only the latest refused token is still passed over; the earlier "old" and "new" are no longer
  // in the set.
  EXPECT_EQ(s.queries.back().passed_over, (std::set<std::string>{"newer"}));
}

}  // namespace
}  // namespace kestrane
