// The token and elevation rules of the tray's client, checked over every reachable state.
//
// A small world stands in for the machine: a service (the token it accepts, its port file,
// whether it runs, whether one endpoint fails), the places the credential search reads (two
// profile copies and the service's token file, which the tray itself may not be allowed to
// read), and a user who may decline the elevation prompt. The real client and the real
// credential search run against it. Every event is tried from every state, states are
// deduplicated, and the invariants are checked after each step; a failure prints the
// shortest sequence of events that breaks one.

#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/credentials.h"
#include "service/service_client.h"
#include "service/service_interface.h"

namespace kestrane {
namespace {

constexpr std::array<const char*, 3> kTokens = {"t0", "t1", "t2"};
constexpr std::array<uint16_t, 2> kPorts = {9993, 9994};
constexpr int kNone = -1;
const std::string kProfile = "C:\\users\\u";

// Polls during which something is still due: those the service saw (a poll to ::1, where it
// does not listen, or to a port it left, is not seen), and all of them.
struct Overdue {
  int seen = 0;
  int all = 0;

  friend auto operator<=>(const Overdue&, const Overdue&) = default;

  // Counts one poll while `due` holds; a text once that is two polls the service saw, or
  // four in all.
  std::string count(bool due, bool seen_by_service, const std::string& what) {
    if (!due) {
      *this = {};
      return "";
    }
    if (seen_by_service && ++seen > 2) return what + " in two polls the service saw";
    if (++all > 4) return what + " in four polls";
    return "";
  }
};

struct World {
  // The service.
  int accepted = 1;  // index into kTokens; its token file holds it
  int port = 0;      // index into kPorts; the port file holds it
  bool running = true;
  bool network_fails = false;  // GET network answers 503
  // The places the search reads.
  std::array<int, 2> copies = {0, kNone};  // the profile copies: a token index or none
  bool tray_reads_service = false;         // the service's token file is readable by the tray
  bool declines = false;                   // the user declines the elevation prompt

  // What the invariants need, bounded. The reasons for a copy since the last one:
  unsigned refused_ever = 0;      // tokens the service refused in this tray process (bits)
  unsigned unprompted = 0;        // of those, first refused since the last elevated copy
  bool start_unprompted = false;  // started with no readable token
  bool port_changed = false;      // the port file changed
  Overdue unsent;  // the accepted token is readable but was not sent
  Overdue owed;    // a copy is owed (below) and none ran
  // This step only.
  int prompts = 0;
  bool sent_accepted = false;
  bool answered = false;

  bool copy_allowed() const { return unprompted != 0 || start_unprompted || port_changed; }

  bool readable(int token) const {
    if (token == kNone) return false;
    if (copies[0] == token || copies[1] == token) return true;
    return tray_reads_service && accepted == token;
  }
  bool any_readable() const {
    return copies[0] != kNone || copies[1] != kNone || tray_reads_service;
  }
  // A copy is owed: every readable token is refused and one of them, or a start without a
  // token, has had no copy yet.
  bool copy_owed() const {
    return running && every_readable_refused() && (unprompted != 0 || start_unprompted);
  }
  bool every_readable_refused() const {
    for (int t = 0; t < static_cast<int>(kTokens.size()); ++t) {
      if (readable(t) && !(refused_ever & (1u << t))) return false;
    }
    return true;
  }

  auto key() const {
    return std::make_tuple(accepted, port, running, network_fails, copies, tray_reads_service,
                           declines, refused_ever, unprompted, start_unprompted, port_changed,
                           unsent, owed);
  }
};

int token_index(const std::string& token) {
  for (int i = 0; i < static_cast<int>(kTokens.size()); ++i) {
    if (token == kTokens[i]) return i;
  }
  return kNone;
}

std::string service_token_path() {
  return std::string(service::kServiceDirs[1]) + "\\" + std::string(service::kTokenFileName);
}

std::string port_file_path() {
  return std::string(service::kServiceDirs[1]) + "\\" + std::string(service::kPortFileNames[1]);
}

std::string copy_path(int i) { return kProfile + std::string(service::kProfileTokenCopies[i]); }

// The world the stand-ins below act on; swapped for each step.
World* g_world = nullptr;
// While a failing sequence is replayed: what each step did.
std::string* g_trace = nullptr;

class WorldFiles : public CredentialEnvironment {
 public:
  explicit WorldFiles(bool administrator) : administrator_(administrator) {}
  std::optional<std::string> read_file(const std::string& path) override {
    World& w = *g_world;
    for (int i = 0; i < 2; ++i) {
      if (path == copy_path(i)) {
        if (w.copies[i] == kNone) return std::nullopt;
        return std::string(kTokens[w.copies[i]]);
      }
    }
    if (path == service_token_path()) {
      if (!administrator_ && !w.tray_reads_service) return std::nullopt;
      return std::string(kTokens[w.accepted]);
    }
    if (path == port_file_path()) return std::to_string(kPorts[w.port]);
    return std::nullopt;
  }
  bool write_file(const std::string& path, std::string_view bytes) override {
    for (int i = 0; i < 2; ++i) {
      if (path == copy_path(i)) g_world->copies[i] = token_index(std::string(bytes));
    }
    return true;
  }
  bool write_into_profile(const std::string& profile_dir, std::string_view relative,
                          std::string_view bytes) override {
    return write_file(profile_dir + std::string(relative), bytes);
  }
  std::optional<std::string> own_executable() override { return "C:\\k.exe"; }
  int32_t run_elevated(const ElevatedCommand&) override {
    World& w = *g_world;
    ++w.prompts;
    if (g_trace) *g_trace += " [elevated copy]";
    if (w.declines) return -1;
    WorldFiles child(true);
    copy_token_to_profile(child, kProfile);
    return 0;
  }

 private:
  bool administrator_;
};

class WorldTransport : public HttpTransport {
 public:
  std::optional<HttpResponse> request(std::string_view, const std::string& url,
                                      const std::string& token, const std::string*) override {
    World& w = *g_world;
    const int sent = token_index(token);
    if (sent == w.accepted) w.sent_accepted = true;
    if (g_trace) *g_trace += " [" + std::string(token.empty() ? "-" : token) + " to " + url + "]";
    // The service listens on IPv4 only.
    const std::string v4 = "http://127.0.0.1:" + std::to_string(kPorts[w.port]) + "/";
    if (!w.running || url.rfind(v4, 0) != 0) return std::nullopt;
    w.answered = true;
    if (sent != w.accepted) {
      if (sent != kNone && !(w.refused_ever & (1u << sent))) {
        w.refused_ever |= 1u << sent;
        w.unprompted |= 1u << sent;
      }
      return HttpResponse{401, ""};
    }
    if (w.network_fails && url.ends_with("/network")) return HttpResponse{503, ""};
    return HttpResponse{200, url.ends_with("/network") ? "[]" : "{}"};
  }
};

ServiceDependencies world_dependencies() {
  return {
      [] { return std::make_unique<WorldTransport>(); },
      [](const CredentialQuery& query) {
        WorldFiles files(false);
        return load_credentials(files, query, kProfile);
      },
      [] { return Json::object(); },
      [](const Json&) {},
  };
}

// The tray's client at start.
std::unique_ptr<ServiceClient> tray_client() {
  return create_service_client({"status", "network"}, world_dependencies()).client;
}

// The client's state, as far as the rules go; copied into a fresh client to branch.
struct ClientState {
  std::string token;
  uint16_t port = 0;
  std::string host;
  bool online = false;
  CredentialPolicy policy;
  std::string base_url;
  std::map<std::string, uint64_t> fingerprints;

  static ClientState of(const ServiceClient& c) {
    return {c.token, c.port, c.host, c.online, c.credential_policy, c.base_url, c.fingerprints};
  }
  void restore(ServiceClient& c) const {
    c.token = token;
    c.port = port;
    c.host = host;
    c.online = online;
    c.credential_policy = policy;
    c.base_url = base_url;
    c.fingerprints = fingerprints;
    c.pending_posts.clear();  // a write left queued says nothing about credentials
  }
  auto key() const {
    return std::make_tuple(token, port, host, online, policy, fingerprints.size());
  }
};

struct Event {
  const char* name;
  // Changes the world or drives the client; a new client is a tray start.
  std::function<void(World&, std::unique_ptr<ServiceClient>&)> apply;
  bool is_poll = false;
};

void start_tray(World& w, std::unique_ptr<ServiceClient>& client) {
  client = tray_client();
  w.refused_ever = 0;
  w.start_unprompted = !w.any_readable();
  w.unprompted = 0;
  w.port_changed = false;
  w.unsent = {};
  w.owed = {};
}

// A reinstalled service makes a new random token: one that this tray has never been refused.
// (With three tokens standing for all of them, one that was refused cannot come back.)
void restart_service(World& w, bool new_token) {
  w.running = true;
  w.port ^= 1;
  for (int step = 1; new_token && step < static_cast<int>(kTokens.size()); ++step) {
    const int next = (w.accepted + step) % static_cast<int>(kTokens.size());
    if (w.refused_ever & (1u << next)) continue;
    w.accepted = next;
    break;
  }
  w.port_changed = true;
}

const std::vector<Event>& events() {
  static const std::vector<Event> all = {
      {"poll", [](World&, auto& c) { c->poll(); }, true},
      // The refresh thread polls right after a flush that sent something.
      {"flush a write, then poll",
       [](World&, auto& c) {
         c->queue_join("0123456789abcdef");
         if (c->flush_pending()) c->poll();
       },
       true},
      {"service restarts with a new token", [](World& w, auto&) { restart_service(w, true); }},
      {"service restarts", [](World& w, auto&) { restart_service(w, false); }},
      {"service stops", [](World& w, auto&) { w.running = false; }},
      {"service starts on the same port", [](World& w, auto&) { w.running = true; }},
      {"network endpoint fails or recovers",
       [](World& w, auto&) { w.network_fails = !w.network_fails; }},
      {"the accepted token is put in the second profile copy",
       [](World& w, auto&) { w.copies[1] = w.accepted; }},
      {"the user changes their mind about the prompt",
       [](World& w, auto&) { w.declines = !w.declines; }},
      {"tray restarts", [](World& w, auto& c) { start_tray(w, c); }},
  };
  return all;
}

// Checks what one step did; an empty text when every invariant holds.
std::string check_step(World& w, const Event& event, bool owed_before, bool readable_before) {
  if (w.prompts > 0) {
    if (w.prompts > 1) return "two elevated copies in one step";
    if (!w.copy_allowed()) return "an elevated copy ran that nothing allowed";
    w.unprompted = 0;
    w.start_unprompted = false;
    w.port_changed = false;
  }
  if (!event.is_poll) return "";
  // Never locked out: a readable accepted token is sent within two polls.
  std::string broken = w.unsent.count(readable_before && w.running && !w.sent_accepted,
                                      w.answered, "the accepted token is readable but not sent");
  // Every readable token refused, and one of them (or a start without a token) has had no
  // copy yet: the copy runs within two polls.
  if (broken.empty()) {
    broken = w.owed.count(owed_before && w.prompts == 0, w.answered,
                          "every readable token is refused and a copy is owed, but none ran");
  }
  return broken;
}

struct Node {
  World world;
  ClientState client;
  int parent = -1;
  int event = -1;
  int depth = 0;
};

// Every sequence of up to this many events is covered, each state once (a state is first
// reached by a shortest sequence). Shorter where the code runs several times slower: under
// the sanitizers and under Wine.
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kMaxDepth = 7;
#else
constexpr int kMaxDepth = 10;
#endif

std::string token_text(int token) { return token == kNone ? "-" : kTokens[token]; }

// The events that lead to a node, replayed from its start with what each step sent.
std::string path_to(const std::vector<Node>& nodes, int index) {
  std::vector<int> steps;
  for (int i = index; nodes[i].parent >= 0; i = nodes[i].parent) steps.push_back(nodes[i].event);
  int root = index;
  while (nodes[root].parent >= 0) root = nodes[root].parent;
  World w = nodes[root].world;
  std::unique_ptr<ServiceClient> client = tray_client();
  nodes[root].client.restore(*client);
  std::string text;
  g_trace = &text;
  g_world = &w;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    text += "\n  " + std::string(events()[*it].name) + ":";
    events()[*it].apply(w, client);
    text += " (service takes " + token_text(w.accepted) + " on " +
            std::to_string(kPorts[w.port]) + (w.running ? "" : ", stopped") + "; profile " +
            token_text(w.copies[0]) + " " + token_text(w.copies[1]) + ")";
  }
  g_trace = nullptr;
  return text;
}

struct Start {
  const char* name;
  World world;
};

TEST(CredentialRules, EveryReachableStateKeepsTheInvariants) {
  World stale;  // a token from before a reinstall, the service's file admin-only
  World two_stale = stale;
  two_stale.copies = {0, 2};
  World nothing = stale;
  nothing.copies = {kNone, kNone};
  World admin = stale;
  admin.tray_reads_service = true;
  const Start starts[] = {{"a stale profile copy", stale},
                          {"two different stale copies", two_stale},
                          {"no readable token", nothing},
                          {"the tray may read the service's file", admin}};

  const auto began = std::chrono::steady_clock::now();
  size_t explored = 0;
  for (const Start& start : starts) {
    SCOPED_TRACE(start.name);
    std::vector<Node> nodes;
    std::set<decltype(std::make_tuple(World().key(), ClientState().key()))> seen;
    std::unique_ptr<ServiceClient> client;
    World first = start.world;
    g_world = &first;
    start_tray(first, client);
    nodes.push_back({first, ClientState::of(*client)});
    seen.insert({first.key(), nodes[0].client.key()});
    // The shortest sequence that breaks each invariant; a state that broke one is not
    // explored further.
    std::map<std::string, std::string> failures;
    for (size_t at = 0; at < nodes.size(); ++at) {
      if (nodes[at].depth == kMaxDepth) continue;
      for (size_t e = 0; e < events().size(); ++e) {
        const Event& event = events()[e];
        World w = nodes[at].world;
        w.prompts = 0;
        w.sent_accepted = false;
        w.answered = false;
        const bool owed = w.copy_owed();
        const bool readable = w.readable(w.accepted);
        g_world = &w;
        // One client serves every step: the state it is given is all that the rules read.
        if (!client) client = tray_client();
        nodes[at].client.restore(*client);
        event.apply(w, client);
        const std::string broken = check_step(w, event, owed, readable);
        nodes.push_back({w, ClientState::of(*client), static_cast<int>(at), static_cast<int>(e),
                         nodes[at].depth + 1});
        if (!broken.empty()) {
          failures.try_emplace(broken, path_to(nodes, static_cast<int>(nodes.size()) - 1));
          nodes.pop_back();
          continue;
        }
        if (!seen.insert({w.key(), nodes.back().client.key()}).second) nodes.pop_back();
      }
    }
    g_world = nullptr;
    explored += nodes.size();
    for (const auto& [broken, path] : failures) {
      ADD_FAILURE() << broken << ", after:" << path;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("credential rules: every sequence of up to %d events, %zu states explored in %.2f s\n",
              kMaxDepth, explored, seconds);
}

}  // namespace
}  // namespace kestrane
