// The token and elevation rules of the tray's client, checked over every reachable state.
//
// A small world stands in for the machine: a service (the token it accepts, the token files
// of its current and of its older directory, its port file, whether it runs, whether an
// endpoint fails or refuses), the places the credential search reads (two profile copies,
// their folders, and the service's token files, which the tray itself may not be allowed to
// read), a user who accepts or declines the elevation prompt (or whose copy fails), and a
// clock. The real client and the real credential search run against it.
//
// Two kinds of property are checked:
// - Over every step: no elevated copy runs that no reason allows (the world keeps its own
//   reasons, from what the service saw), and never two in one step.
// - Over the explored graph: from every state reached by up to kMaxDepth events, the tray's
//   own moves (polls, a flush then a poll) are followed to their closure, and no cycle of
//   them, with the world standing still, either never sends the accepted token while the
//   tray could read it (a lock-out), or owes a copy at every step and never runs one. A
//   cycle is found whatever its length, so this holds at every depth.
// A failure prints the shortest sequence of events that leads to it.

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "service/credentials.h"
#include "service/service_client.h"
#include "service/service_interface.h"
#include "tests/unit/service/client_builder.h"

namespace kestrane {
namespace {

constexpr std::array<const char*, 3> kTokens = {"t0", "t1", "t2"};
constexpr std::array<uint16_t, 2> kPorts = {9993, 9994};
// File contents besides a token.
constexpr int kNone = -1;     // missing
constexpr int kEmpty = -2;    // empty: caught while it is rewritten
constexpr int kGarbage = -3;  // not text
const std::string kProfile = "C:\\users\\u";
const CredentialPolicy::Clock::time_point kEpoch = CredentialPolicy::Clock::time_point{} +
                                                   std::chrono::hours(24);

std::optional<std::string> file_bytes(int content) {
  if (content == kNone) return std::nullopt;
  if (content == kEmpty) return std::string("\r\n");
  if (content == kGarbage) return std::string("\xFF\xFE");
  return std::string(kTokens[content]);
}

enum class User { Accepts, Declines, CopyFails };
// "network" answers 503, or refuses the token that "status" accepts; or "status" refuses the
// accepted token too, for a moment (a service still starting up).
enum class Endpoints { Fine, NetworkFails, NetworkRefuses, StatusRefuses };

struct World {
  // The service.
  int accepted = 1;                 // index into kTokens
  int token_file = 1;               // its current directory's token file
  int older_token_file = kNone;     // the older directory's, left from before an upgrade
  int port = 0;                     // index into kPorts
  int port_file = 0;                // 0 holds the port, else kEmpty or kGarbage
  bool token_file_pending = false;  // restarted, its token file not yet written
  bool running = true;
  Endpoints endpoints = Endpoints::Fine;
  // The places the search reads, and the user.
  std::array<int, 2> copies = {0, kNone};  // the profile copies: a token index or none
  bool profile_folders = true;             // the copies' folders exist
  bool tray_reads_service = false;         // the service's token files are readable by the tray
  User user = User::Accepts;
  int minutes = 0;  // the clock; a step takes no time, "a minute passes" moves it
  int port_seen = -1;  // the last port a search of this tray read from a whole port file

  // The reasons for a copy since the last one, as the service saw them:
  unsigned refused_ever = 0;      // tokens refused in this tray process (bits)
  unsigned unprompted = 0;        // of those, first refused since the last elevated copy
  bool first_search = false;      // the tray's first search is still to come
  bool port_changed = false;      // a search read a port it had not read last (or none yet)
  int retry_at = -1;  // a copy that ran brought only refused tokens: one more from this minute

  // This step only.
  int searches = 0;
  int prompts = 0;
  bool copy_started = false;
  bool copy_brought_only_refused = false;
  // The user accepted, a service directory held the accepted token, and the copy did not
  // bring it into the profile: it settled nothing.
  bool copy_useless = false;
  bool sent_accepted = false;
  unsigned accepted_now = 0;  // tokens an endpoint accepted in this step (bits)
  unsigned refused_now = 0;   // tokens an endpoint refused in this step (bits)

  bool can_read(int content) const { return content >= 0; }
  // The tokens the tray can read, as bits.
  unsigned readable() const {
    unsigned bits = 0;
    for (const int c : copies) {
      if (can_read(c)) bits |= 1u << c;
    }
    if (tray_reads_service) {
      for (const int c : {token_file, older_token_file}) {
        if (can_read(c)) bits |= 1u << c;
      }
    }
    return bits;
  }
  bool accepted_readable() const { return (readable() & (1u << accepted)) != 0; }
  bool only_refused_readable() const {
    return readable() != 0 && (readable() & ~refused_ever) == 0;
  }
  bool new_reason() const { return unprompted != 0 || first_search || port_changed; }
  bool retry_ready() const { return retry_at >= 0 && minutes >= retry_at; }
  bool copy_allowed() const { return new_reason() || retry_ready(); }
  // A copy is owed: the service runs, the tray can read no token but refused ones (or none),
  // and a reason allows a copy.
  bool copy_owed() const {
    return running && (readable() & ~refused_ever) == 0 && copy_allowed();
  }
  // Nothing here is on its way to change by itself: no file caught half written, no token
  // file about to be written. A lock-out is a cycle in such a world.
  bool settled() const {
    return port_file == 0 && !token_file_pending && endpoints != Endpoints::StatusRefuses;
  }

  auto key() const {
    return std::make_tuple(accepted, token_file, older_token_file, port, port_file,
                           token_file_pending, running, endpoints, copies, profile_folders,
                           tray_reads_service, user, minutes, port_seen, refused_ever, unprompted,
                           first_search, port_changed, retry_at);
  }
};

int token_index(const std::string& token) {
  for (int i = 0; i < static_cast<int>(kTokens.size()); ++i) {
    if (token == kTokens[i]) return i;
  }
  return kNone;
}

std::string service_path(int dir, std::string_view name) {
  return std::string(service::kServiceDirs[dir]) + "\\" + std::string(name);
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
      if (path == copy_path(i)) return file_bytes(w.copies[i]);
    }
    const bool service_readable = administrator_ || w.tray_reads_service;
    if (path == service_path(1, service::kTokenFileName)) {
      return service_readable ? file_bytes(w.token_file) : std::nullopt;
    }
    if (path == service_path(0, service::kTokenFileName)) {
      return service_readable ? file_bytes(w.older_token_file) : std::nullopt;
    }
    if (path == service_path(1, service::kPortFileNames[1])) {
      if (w.port_file == kEmpty) return std::string();
      if (w.port_file == kGarbage) return std::string("port");
      if (!administrator_) {
        // The port file appeared or changed, as this tray's searches saw it.
        if (w.port_seen != w.port && w.first_search == false) w.port_changed = true;
        w.port_seen = w.port;
      }
      return std::to_string(kPorts[w.port]);
    }
    return std::nullopt;
  }
  bool write_file(const std::string& path, std::string_view bytes) override {
    World& w = *g_world;
    if (!w.profile_folders) return false;
    for (int i = 0; i < 2; ++i) {
      if (path == copy_path(i)) w.copies[i] = token_index(std::string(bytes));
    }
    return true;
  }
  bool write_into_profile(const std::string& profile_dir, std::string_view relative,
                          std::string_view bytes) override {
    g_world->profile_folders = true;
    return write_file(profile_dir + std::string(relative), bytes);
  }
  std::optional<std::string> own_executable() override { return "C:\\k.exe"; }
  int32_t run_elevated(const ElevatedCommand&) override {
    World& w = *g_world;
    ++w.prompts;
    if (g_trace) *g_trace += " [elevated copy]";
    if (w.user == User::Declines) return kNotStarted;
    w.copy_started = true;
    if (w.user == User::CopyFails) {
      w.copy_brought_only_refused = w.only_refused_readable();
      return 0;
    }
    // A copy cannot tell a stale token file from a current one, only a token from none.
    const bool held = w.token_file == w.accepted ||
                      (w.token_file < 0 && w.older_token_file == w.accepted);
    WorldFiles child(true);
    copy_token_to_profile(child, kProfile);
    w.copy_brought_only_refused = w.only_refused_readable();
    w.copy_useless = held && w.copies[0] != w.accepted && w.copies[1] != w.accepted;
    return 0;
  }

 private:
  bool administrator_;
};

class WorldTransport : public HttpTransport {
 public:
  std::optional<HttpResponse> request(std::string_view method, const std::string& url,
                                      const std::string& token, const std::string*) override {
    World& w = *g_world;
    const int sent = token_index(token);
    if (sent == w.accepted) w.sent_accepted = true;
    if (g_trace) {
      *g_trace += " [" + std::string(method) + " " + std::string(token.empty() ? "-" : token) +
                  " to " + url + "]";
    }
    // The service listens on IPv4 only.
    const std::string v4 = "http://127.0.0.1:" + std::to_string(kPorts[w.port]) + "/";
    if (!w.running || url.rfind(v4, 0) != 0) return std::nullopt;
    const bool get = method == "GET";
    const bool network = url.ends_with("/network");
    if (sent != w.accepted || (w.endpoints == Endpoints::NetworkRefuses && network) ||
        (w.endpoints == Endpoints::StatusRefuses && url.ends_with("/status"))) {
      if (get && sent != kNone) w.refused_now |= 1u << sent;
      return HttpResponse{sent == w.accepted ? 403 : 401, ""};
    }
    if (get) w.accepted_now |= 1u << sent;
    if (w.endpoints == Endpoints::NetworkFails && network) return HttpResponse{503, ""};
    return HttpResponse{200, network ? "[]" : "{}"};
  }
};

ServiceEnvironment world_dependencies() {
  ServiceEnvironment deps{
      [] { return std::make_unique<WorldTransport>(); },
      [](const CredentialQuery& query) {
        ++g_world->searches;
        WorldFiles files(false);
        return load_credentials(files, query, kProfile);
      },
      [] { return Json::object(); },
      [](const Json&) {},
  };
  deps.now = [] { return kEpoch + std::chrono::minutes(g_world->minutes); };
  return deps;
}

// The tray's client at start.
std::unique_ptr<ServiceClient> tray_client() {
  auto client = create_service_client({"status", "network"}, world_dependencies()).client;
  client->allow_prompts();
  return client;
}

// The client's state, as far as the rules go; copied into a fresh client to branch. A write
// left queued says nothing about credentials: restoring empties the queues.
struct ClientState {
  testing::ServiceClientAccess::CredentialState state;

  static ClientState of(const ServiceClient& c) {
    return {testing::ServiceClientAccess::credential_state(c)};
  }
  void restore(ServiceClient& c) const { testing::ServiceClientAccess::restore(c, state); }
  auto key() const {
    return std::make_tuple(state.token, state.port, state.host, state.online, state.policy,
                           state.fingerprints.size());
  }
};

struct Event {
  const char* name;
  // Changes the world or drives the client; a new client is a tray start.
  std::function<void(World&, std::unique_ptr<ServiceClient>&)> apply;
  bool tray_move = false;  // the tray's own: a poll, or a flush and a poll
  // When set, the event can happen only where this holds.
  std::function<bool(const World&)> enabled = {};
};

void start_tray(World& w, std::unique_ptr<ServiceClient>& client) {
  client = tray_client();
  w.refused_ever = 0;
  w.first_search = true;
  w.unprompted = 0;
  w.port_changed = false;
  w.port_seen = -1;
  w.retry_at = -1;
}

// A reinstalled service makes a new random token: one that this tray has never been refused,
// nor left in the older directory. (With three tokens standing for all of them, one that
// was refused cannot come back.)
void new_token(World& w) {
  for (int step = 1; step < static_cast<int>(kTokens.size()); ++step) {
    const int next = (w.accepted + step) % static_cast<int>(kTokens.size());
    if ((w.refused_ever & (1u << next)) || next == w.older_token_file) continue;
    w.accepted = next;
    return;
  }
}

void restart_on_another_port(World& w) {
  w.running = true;
  w.port ^= 1;
  w.port_file = 0;
  new_token(w);
  w.token_file = w.accepted;
  w.token_file_pending = false;
}

template <typename T>
T next_of(T value, T last) {
  return value == last ? T{} : static_cast<T>(static_cast<int>(value) + 1);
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
      {"service restarts on another port with a new token",
       [](World& w, auto&) { restart_on_another_port(w); }},
      // The port file stays; the token file is written a moment after the service starts.
      {"service restarts on the same port with a new token, its token file not yet written",
       [](World& w, auto&) {
         w.running = true;
         new_token(w);
         w.token_file_pending = true;
       }},
      {"service writes its token file",
       [](World& w, auto&) {
         w.token_file = w.accepted;
         w.token_file_pending = false;
       },
       false, [](const World& w) { return w.token_file_pending; }},
      {"service stops or starts again on the same port",
       [](World& w, auto&) { w.running = !w.running; }},
      {"the port file is caught while rewritten (empty), or whole again",
       [](World& w, auto&) { w.port_file = w.port_file == 0 ? kEmpty : 0; }},
      {"\"network\" fails or refuses (the next way, or neither)",
       [](World& w, auto&) {
         w.endpoints = w.endpoints == Endpoints::NetworkFails     ? Endpoints::NetworkRefuses
                       : w.endpoints == Endpoints::NetworkRefuses ? Endpoints::Fine
                                                                  : Endpoints::NetworkFails;
       }},
      {"\"status\" refuses the service's own token for a moment, or no longer",
       [](World& w, auto&) {
         w.endpoints =
             w.endpoints == Endpoints::StatusRefuses ? Endpoints::Fine : Endpoints::StatusRefuses;
       }},
      {"the accepted token is put in the second profile copy",
       [](World& w, auto&) { w.copies[1] = w.accepted; }, false,
       [](const World& w) { return w.profile_folders && w.copies[1] != w.accepted; }},
      {"the profile's token folders are removed",
       [](World& w, auto&) {
         w.copies = {kNone, kNone};
         w.profile_folders = false;
       },
       false, [](const World& w) { return w.profile_folders; }},
      {"the user changes their mind (accepts, declines, accepts but the copy fails)",
       [](World& w, auto&) { w.user = next_of(w.user, User::CopyFails); }},
      // The service writes its token file within a minute of starting. One minute is enough
      // to see a wait that began at the start end: the rules are the same at any time.
      {"a minute passes", [](World& w, auto&) { ++w.minutes; }, false,
       [](const World& w) { return !w.token_file_pending && w.minutes < 1; }},
      {"tray restarts", [](World& w, auto& c) { start_tray(w, c); }},
  };
  return all;
}

// Checks what one step did and brings the world's reasons up to date; an empty text when
// every rule held.
std::string check_step(World& w) {
  std::string broken;
  if (w.prompts > 1) broken = "two elevated copies in one step";
  if (w.prompts > 0 && !w.copy_allowed()) broken = "an elevated copy ran that nothing allowed";
  const bool had_new_reason = w.new_reason();
  // An endpoint's refusal of a token that another accepted in the same poll is no refusal.
  const unsigned refused = w.refused_now & ~w.accepted_now;
  // A copy settles the reasons it ran for, unless it could have brought the accepted token
  // and did not: a copy that can never help is a lock-out.
  const bool settles = w.prompts > 0 && !w.copy_useless;
  if (settles) {
    w.unprompted = 0;
    w.port_changed = false;
    w.retry_at = -1;
  }
  if (w.searches > 0) w.first_search = false;
  w.unprompted |= refused & ~w.refused_ever;
  w.refused_ever |= refused;
  // A copy that ran for a new reason and left only refused tokens readable: one more, a
  // minute later.
  if (settles && w.copy_started && had_new_reason && w.copy_brought_only_refused) {
    w.retry_at = w.minutes + 1;
  }
  return broken;
}

// Every sequence of up to this many events is explored, each state once (a state is first
// reached by a shortest sequence); the tray's own moves are then followed from every state
// to their closure, whatever its depth, so a lock-out is found however many polls it takes.
// Natively and under Wine, every sequence of up to 7 events (982,603 states); under the
// sanitizers, which run this walk some thirty times slower, up to 5 (126,354 states). The
// closure makes the lock-out check hold at either depth.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kMaxDepth = 5;
#else
constexpr int kMaxDepth = 7;
#endif

struct Node {
  World world;
  ClientState client;
  int parent = -1;
  int event = -1;
  int depth = 0;
};

// A tray move from one state to another, and what it failed to do.
struct Edge {
  int to;
  int event;
  bool unsent;    // the tray could read the accepted token, the service ran, it was not sent
  bool owed;      // a copy was owed before it, and none ran
};

std::string token_text(int token) {
  if (token == kNone) return "-";
  if (token == kEmpty) return "(empty)";
  if (token == kGarbage) return "(garbage)";
  return kTokens[token];
}

std::string world_text(const World& w) {
  return "service takes " + token_text(w.accepted) + " on " + std::to_string(kPorts[w.port]) +
         (w.running ? "" : ", stopped") + ", its token files " + token_text(w.token_file) +
         " (older " + token_text(w.older_token_file) + "); profile " +
         token_text(w.copies[0]) + " " + token_text(w.copies[1]) +
         (w.profile_folders ? "" : ", no folders") + "; minute " + std::to_string(w.minutes);
}

class Explorer {
 public:
  explicit Explorer(const World& start) {
    std::unique_ptr<ServiceClient> client;
    World first = start;
    g_world = &first;
    start_tray(first, client);
    add({first, ClientState::of(*client)});
  }

  // Breadth first up to kMaxDepth, then the closure of the tray's moves.
  void explore() {
    for (size_t at = 0; at < nodes_.size(); ++at) {
      const bool within = nodes_[at].depth < kMaxDepth;
      for (size_t e = 0; e < events().size(); ++e) {
        if (within || events()[e].tray_move) step(static_cast<int>(at), static_cast<int>(e));
      }
    }
    g_world = nullptr;
  }

  // The shortest sequence breaking each rule.
  std::map<std::string, std::string> failures() {
    find_cycle(&Edge::unsent,
               "a cycle of polls never sends the accepted token that the tray can read");
    find_cycle(&Edge::owed, "a cycle of polls owes a copy at every step and never runs one");
    return failures_;
  }

  size_t size() const { return nodes_.size(); }

 private:
  int add(Node node) {
    const auto key = std::make_tuple(node.world.key(), node.client.key());
    const auto [it, added] = index_.try_emplace(key, static_cast<int>(nodes_.size()));
    if (added) {
      nodes_.push_back(std::move(node));
      edges_.emplace_back();
    }
    return it->second;
  }

  void step(int at, int e) {
    const Event& event = events()[e];
    World w = nodes_[at].world;
    if (event.enabled && !event.enabled(w)) return;
    w.searches = 0;
    w.prompts = 0;
    w.copy_started = false;
    w.copy_brought_only_refused = false;
    w.copy_useless = false;
    w.sent_accepted = false;
    w.accepted_now = 0;
    w.refused_now = 0;
    const bool owed = w.settled() && w.copy_owed();
    const bool unsent_possible = w.settled() && w.accepted_readable() && w.running;
    g_world = &w;
    // One client serves every step: the state it is given is all that the rules read.
    if (!client_) client_ = tray_client();
    nodes_[at].client.restore(*client_);
    event.apply(w, client_);
    const std::string broken = check_step(w);
    Node next{w, ClientState::of(*client_), at, e, nodes_[at].depth + 1};
    if (!broken.empty()) {
      nodes_.push_back(next);  // for the path only; removed at once
      failures_.try_emplace(broken, path_to(static_cast<int>(nodes_.size()) - 1));
      nodes_.pop_back();
      return;
    }
    const int to = add(std::move(next));
    if (event.tray_move) {
      // A tray that holds the accepted token and has it accepted owes nothing.
      edges_[at].push_back({to, e, unsent_possible && !w.sent_accepted,
                            owed && w.prompts == 0 && w.accepted_now == 0});
    }
  }

  // A cycle of tray moves each of which has `bad` set: nodes without such a move out are
  // taken away until none is left, or only those on (or leading into) such cycles.
  void find_cycle(bool Edge::*bad, const std::string& what) {
    const size_t n = nodes_.size();
    std::vector<int> out(n, 0);
    std::vector<std::vector<int>> into(n);
    for (size_t from = 0; from < n; ++from) {
      for (const Edge& edge : edges_[from]) {
        if (!(edge.*bad)) continue;
        ++out[from];
        into[edge.to].push_back(static_cast<int>(from));
      }
    }
    std::vector<int> gone;
    std::vector<bool> removed(n, false);
    for (size_t i = 0; i < n; ++i) {
      if (out[i] == 0) gone.push_back(static_cast<int>(i));
    }
    while (!gone.empty()) {
      const int i = gone.back();
      gone.pop_back();
      if (removed[i]) continue;
      removed[i] = true;
      for (const int from : into[i]) {
        if (--out[from] == 0) gone.push_back(from);
      }
    }
    // The remaining node reached by the shortest sequence, then round its cycle.
    int start = -1;
    for (size_t i = 0; i < n; ++i) {
      if (!removed[i] && (start < 0 || nodes_[i].depth < nodes_[start].depth)) {
        start = static_cast<int>(i);
      }
    }
    if (start < 0) return;
    std::vector<int> walk = {start};
    std::vector<int> moves;
    std::map<int, size_t> seen = {{start, 0}};
    for (;;) {
      const int at = walk.back();
      const Edge* next = nullptr;
      for (const Edge& edge : edges_[at]) {
        if ((edge.*bad) && !removed[edge.to]) {
          next = &edge;
          break;
        }
      }
      moves.push_back(next->event);
      if (const auto it = seen.find(next->to); it != seen.end()) {
        std::string text = path_to(start) + "\n  then, for ever:" +
                           replay(walk[it->second],
                                  std::vector<int>(moves.begin() + it->second, moves.end()));
        failures_.try_emplace(what, text);
        return;
      }
      seen.emplace(next->to, walk.size());
      walk.push_back(next->to);
    }
  }

  // The events that lead to a node, replayed from its start with what each step sent.
  std::string path_to(int index) {
    std::vector<int> steps;
    for (int i = index; nodes_[i].parent >= 0; i = nodes_[i].parent) steps.push_back(nodes_[i].event);
    return "\n  (" + world_text(nodes_[0].world) + ")" +
           replay(0, std::vector<int>(steps.rbegin(), steps.rend()));
  }

  // These events from a node, with what each step sent.
  std::string replay(int from, const std::vector<int>& steps) {
    World w = nodes_[from].world;
    std::unique_ptr<ServiceClient> client = tray_client();
    World* const saved = g_world;
    g_world = &w;
    nodes_[from].client.restore(*client);
    std::string text;
    g_trace = &text;
    for (const int e : steps) {
      text += "\n  " + std::string(events()[e].name) + ":";
      events()[e].apply(w, client);
      check_step(w);
      text += " (" + world_text(w) + ")";
    }
    g_trace = nullptr;
    g_world = saved;
    return text;
  }

  std::vector<Node> nodes_;
  std::vector<std::vector<Edge>> edges_;
  std::map<std::tuple<decltype(World().key()), decltype(ClientState().key())>, int> index_;
  std::map<std::string, std::string> failures_;
  std::unique_ptr<ServiceClient> client_;
};

struct Start {
  const char* name;
  World world;
};

std::vector<Start> starts() {
  World stale;  // a token from before a reinstall, the service's files admin-only
  World two_stale = stale;
  two_stale.copies = {0, 2};
  World nothing = stale;
  nothing.copies = {kNone, kNone};
  nothing.port_file = kGarbage;
  World no_folders = nothing;
  no_folders.profile_folders = false;
  World admin = stale;
  admin.tray_reads_service = true;
  World working = stale;
  working.copies = {1, kNone};
  World older_stale = stale;
  older_stale.older_token_file = 2;
  World older_equal = nothing;
  older_equal.older_token_file = 1;
  World current_unreadable = nothing;
  current_unreadable.token_file = kGarbage;
  current_unreadable.older_token_file = 1;
  World current_empty = admin;
  current_empty.token_file = kEmpty;
  current_empty.older_token_file = 1;
  return {{"a profile copy of the accepted token", working},
          {"a stale profile copy", stale},
          {"two different stale copies", two_stale},
          {"no readable token, the port file not a number", nothing},
          {"no profile folders", no_folders},
          {"the tray may read the service's files", admin},
          {"the older service directory holds a stale token", older_stale},
          {"both service directories hold the token", older_equal},
          {"the current token file is not text, the older one holds the token",
           current_unreadable},
          {"the tray may read them, the current one empty, the older one the token",
           current_empty}};
}

TEST(CredentialRules, NoLockOutAndNoCopyWithoutAReasonInAnyReachableState) {
  const auto began = std::chrono::steady_clock::now();
  size_t explored = 0;
  for (const Start& start : starts()) {
    SCOPED_TRACE(start.name);
    Explorer explorer(start.world);
    explorer.explore();
    explored += explorer.size();
    for (const auto& [broken, path] : explorer.failures()) {
      ADD_FAILURE() << broken << ", after:" << path;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("credential rules: every sequence of up to %d events and the closure of the "
              "tray's moves, %zu states explored in %.2f s\n",
              kMaxDepth, explored, seconds);
}

}  // namespace
}  // namespace kestrane
