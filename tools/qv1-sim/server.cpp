#include "server.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <memory>
#include <thread>

namespace qv1sim {
namespace {

constexpr const char* kAuthHeader = "X-QV1-Auth";
constexpr const char* kJson = "application/json";

struct Reply {
  int status = 200;
  std::string body;
  std::string location;
};

Reply reply(const Answer& answer) { return {answer.status, dump_json(answer.body), ""}; }

Reply error_reply(int status, const std::string& message) {
  return reply(Answer{status, {{"error", message}}});
}

bool equals_ignoring_case(const std::string& a, const char* b) {
  const std::string_view bv(b);
  return a.size() == bv.size() &&
         std::equal(a.begin(), a.end(), bv.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// httplib adds the socket addresses to the headers; they are not the client's headers.
bool is_pseudo_header(const std::string& name) {
  for (const char* p : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
    if (name == p) return true;
  }
  return false;
}

Json client_headers(const httplib::Request& req) {
  Json out = Json::object();
  for (const auto& [name, value] : req.headers) {
    if (equals_ignoring_case(name, kAuthHeader) || is_pseudo_header(name)) continue;
    if (out.contains(name))
      out[name] = out[name].get<std::string>() + ", " + value;
    else
      out[name] = value;
  }
  return out;
}

// Sleeps in short steps so that a shutdown is not held up by a long delay.
bool sleep_unless_stopping(std::int64_t ms, const std::atomic<bool>& stopping) {
  const auto until = SteadyClock::now() + std::chrono::milliseconds(ms);
  while (SteadyClock::now() < until) {
    if (stopping) return false;
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(
        std::chrono::milliseconds(20), until - SteadyClock::now()));
  }
  return !stopping;
}

Reply service_reply(SimState& state, const httplib::Request& req) {
  const std::string& path = req.path;
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  auto only = [&](const char* allowed, auto&& answer) -> Reply {
    if (method != allowed) return error_reply(405, "method not allowed");
    return reply(answer());
  };
  if (path == "/status") return only("GET", [&] { return state.status(); });
  if (path == "/network") return only("GET", [&] { return state.networks(); });
  if (path == "/peer") return only("GET", [&] { return state.peers(); });
  if (path == "/moon") return only("GET", [&] { return state.moons(); });
  if (path.rfind("/peer/", 0) == 0) return only("GET", [&] { return state.peer(path.substr(6)); });
  if (path.rfind("/network/", 0) == 0) {
    const std::string id = path.substr(9);
    if (method == "GET") return reply(state.network(id));
    if (method == "DELETE") return reply(state.delete_network(id));
    if (method == "POST") {
      Json body = Json::parse(req.body, nullptr, false);
      if (body.is_discarded()) return error_reply(400, "body is not JSON");
      return reply(state.post_network(id, body));
    }
    return error_reply(405, "method not allowed");
  }
  return error_reply(404, "not found");
}

Reply clock_reply(SimState& state, const std::string& text) {
  Json body = Json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return error_reply(400, "body must be a JSON object");
  std::optional<bool> frozen;
  std::optional<std::int64_t> value;
  if (auto it = body.find("frozen"); it != body.end()) {
    if (!it->is_boolean()) return error_reply(400, "frozen must be a boolean");
    frozen = it->get<bool>();
  }
  if (auto it = body.find("value"); it != body.end()) {
    if (!it->is_number_integer()) return error_reply(400, "value must be an integer");
    value = it->get<std::int64_t>();
  }
  return reply(Answer{200, state.set_clock(frozen, value)});
}

Reply control_reply(SimContext& c, const httplib::Request& req) {
  const std::string route = req.method + " " + req.path;
  if (route == "GET /_sim/log") return reply(Answer{200, c.log.entries()});
  if (route == "POST /_sim/log/clear") {
    c.log.clear();
    return reply(Answer{200, {{"result", true}}});
  }
  if (route == "GET /_sim/state") return reply(Answer{200, c.state.scenario()});
  if (route == "PUT /_sim/state") {
    Json scenario = Json::parse(req.body, nullptr, false);
    if (scenario.is_discarded()) return error_reply(400, "body is not JSON");
    if (auto error = c.state.load(scenario)) return error_reply(400, *error);
    return reply(Answer{200, c.state.scenario()});
  }
  if (route == "GET /_sim/fault") return reply(Answer{200, c.faults.describe()});
  if (route == "POST /_sim/fault") {
    Json spec = Json::parse(req.body, nullptr, false);
    if (spec.is_discarded()) return error_reply(400, "body is not JSON");
    auto parsed = parse_fault(spec);
    if (auto* error = std::get_if<std::string>(&parsed)) return error_reply(400, *error);
    c.faults.set(std::get<FaultRule>(std::move(parsed)));
    return reply(Answer{200, c.faults.describe()});
  }
  if (route == "POST /_sim/fault/clear") {
    c.faults.clear();
    return reply(Answer{200, {{"result", true}}});
  }
  if (route == "POST /_sim/clock") return clock_reply(c.state, req.body);
  return error_reply(404, "no such control request");
}

// How the body goes out: all at once, or through a provider that trickles it and/or
// breaks the connection off after truncate bytes (the headers still announce it whole).
struct Delivery {
  std::int64_t trickle_bytes_per_s = 0;
  std::optional<std::int64_t> truncate_bytes;
};

void send(httplib::Response& res, Reply r, Delivery delivery, const std::atomic<bool>& stopping) {
  res.status = r.status;
  if (!r.location.empty()) res.set_header("Location", r.location);
  const auto size = static_cast<std::int64_t>(r.body.size());
  const bool truncate = delivery.truncate_bytes && *delivery.truncate_bytes < size;
  if ((delivery.trickle_bytes_per_s <= 0 && !truncate) || r.body.empty()) {
    res.set_content(std::move(r.body), kJson);
    return;
  }
  const std::int64_t rate = delivery.trickle_bytes_per_s;
  const std::int64_t limit = truncate ? *delivery.truncate_bytes : size;
  // Twenty slices a second, each sent after the time its bytes are worth.
  const std::int64_t slice = rate > 0 ? std::max<std::int64_t>(1, rate / 20) : size;
  auto body = std::make_shared<std::string>(std::move(r.body));
  res.set_content_provider(
      body->size(), kJson,
      [body, slice, rate, limit, &stopping](std::size_t offset, std::size_t length,
                                            httplib::DataSink& sink) {
        const auto at = static_cast<std::int64_t>(offset);
        if (at >= limit) return false;  // httplib then closes the connection
        const std::int64_t n =
            std::min({slice, static_cast<std::int64_t>(length), limit - at});
        if (rate > 0 && !sleep_unless_stopping(n * 1000 / rate, stopping)) return false;
        return sink.write(body->data() + offset, static_cast<std::size_t>(n));
      });
}

// "100 Continue" heads as fast as the client takes them, until `ms` have passed or it goes
// away; then the connection is closed. httplib writes the first head itself (status 100,
// its own headers and a length no answer will reach); what follows as its "body" reads as
// more interim heads to a client, which must skip them.
void send_interim_flood(httplib::Response& res, std::int64_t ms,
                        const std::atomic<bool>& stopping) {
  constexpr std::string_view kHead = "HTTP/1.1 100 Continue\r\n\r\n";
  auto heads = std::make_shared<std::string>();
  for (int i = 0; i < 4096; ++i) heads->append(kHead);
  const auto until = SteadyClock::now() + std::chrono::milliseconds(ms);
  res.status = 100;
  res.set_content_provider(
      std::size_t{1} << 40, "text/plain",
      [heads, until, &stopping](std::size_t, std::size_t length, httplib::DataSink& sink) {
        if (stopping || SteadyClock::now() >= until) return false;  // httplib closes it
        return sink.write(heads->data(), std::min(heads->size(), length));
      });
}

void handle(SimContext& c, const httplib::Request& req, httplib::Response& res) {
  const auto arrival = SteadyClock::now();
  LogEntry entry;
  entry.method = req.method;
  entry.path = req.path;
  // The raw query from the request line: httplib's params also hold decoded form bodies.
  if (auto q = req.target.find('?'); q != std::string::npos) entry.query = req.target.substr(q + 1);
  entry.remote_addr = req.remote_addr;
  entry.body = req.body;
  entry.headers = client_headers(req);
  entry.auth_present = req.has_header(kAuthHeader);
  entry.auth_ok = entry.auth_present && req.get_header_value(kAuthHeader) == c.token;
  entry.t = std::chrono::duration_cast<std::chrono::milliseconds>(arrival - c.started).count();
  entry.control = req.path == "/_sim" || req.path.rfind("/_sim/", 0) == 0;

  Reply r;
  Delivery delivery;
  if (entry.control) {
    r = control_reply(c, req);
  } else {
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    std::optional<FaultRule> rule = c.faults.take(method, req.path);
    if (rule && rule->delay_ms > 0 && !sleep_unless_stopping(rule->delay_ms, c.stopping)) {
      res.status = 503;
      return;
    }
    if (rule && rule->interim_flood_ms > 0) {
      entry.fault = true;
      entry.status = 100;
      c.log.add(std::move(entry));
      send_interim_flood(res, rule->interim_flood_ms, c.stopping);
      return;
    }
    if (rule && rule->replaces_answer()) {
      FaultAnswer a = fault_answer(*rule);
      r = {a.status, std::move(a.body), std::move(a.location)};
    } else if (!entry.auth_ok) {
      r = error_reply(401, "unauthorized");
    } else {
      r = service_reply(c.state, req);
    }
    entry.fault = rule.has_value();
    if (rule) delivery = {rule->trickle_bytes_per_s, rule->truncate_bytes};
  }
  entry.status = r.status;
  c.log.add(std::move(entry));
  send(res, std::move(r), delivery, c.stopping);
}

}  // namespace

void install_routes(httplib::Server& server, SimContext& context) {
  // Every method on every path comes to one dispatcher, so that the log sees all of them
  // and unknown paths get the service's own 404.
  auto handler = [&context](const httplib::Request& req, httplib::Response& res) {
    handle(context, req, res);
  };
  const std::string any = ".*";
  server.Get(any, handler);
  server.Post(any, handler);
  server.Put(any, handler);
  server.Patch(any, handler);
  server.Delete(any, handler);
  server.Options(any, handler);
  // Delayed and trickling answers each hold a worker, so allow plenty of them.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // An idle kept-alive connection holds its worker until this runs out, and stopping
  // waits for every worker: a short one keeps SIGTERM and restarts prompt.
  server.set_keep_alive_timeout(1);
}

}  // namespace qv1sim
