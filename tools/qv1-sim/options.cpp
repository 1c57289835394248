/*
 * Turns the command line into an Options value, a request for the help text, or one sentence
 * saying what is wrong. parse_options walks the arguments from left to right, pairs each option
 * that needs a value with the argument after it, and has the numeric ones checked by the two
 * helpers. The first problem found ends the walk, so a caller sees one error at a time. Nothing is
 * opened or created here: paths are passed on as text, and main finds out whether they work.
 */
#include "options.h"

#include <charconv>

namespace qv1sim {

// The defaults and limits quoted in this text are written by hand; those in force come from
// Options, parse_options and the request handlers, so a change there needs one here too. In a raw
// string, line breaks and quotes stand as typed, and a closing parenthesis followed directly by a
// double quote would end it.
const char* const kHelpText = R"(qv1-sim - a substitute Quorvane One service for tests and demos

usage: qv1-sim --data-dir DIR [--listen v4|v6|both] [--port N] [--token TEXT]
               [--scenario FILE] [--log FILE] [--port-file NAME] [--no-token-file]
               [--delay-ms N] [--trickle-bytes-per-s N]

  --data-dir DIR     created if missing; receives the port file and authtoken.secret
  --listen WHICH     v4 = 127.0.0.1 (default), v6 = ::1, both = the same port on each
  --port N           0 (default) picks a free port
  --token TEXT       the API token (default: 24 random characters)
  --scenario FILE    initial state, JSON (see below)
  --log FILE         append every request received to FILE, one JSON line each
  --port-file NAME   name of the port file in DIR (default quorvane-one.port)
  --no-token-file    do not write DIR/authtoken.secret
  --delay-ms N       answer every service request N ms late (a fault rule for every path)
  --trickle-bytes-per-s N  send every service answer's body at N bytes a second
  --help             this text

Once listening it prints "qv1-sim listening on port N" on stdout. SIGTERM or SIGINT
ends it cleanly; the files it wrote stay.

Service API (header X-QV1-Auth must equal the token, else 401):
  GET    /status           status object; "clock" is ms since 1970, ticking unless frozen
  GET    /network          array of network objects
  GET    /network/ID       one network (404 if unknown)
  POST   /network/ID       join an unknown network (REQUESTING_CONFIGURATION, then what its
                           controller hands out after join_delay_ms: by default OK with one
                           address); for a known one, boolean allowManaged, allowGlobal,
                           allowDefault, allowDNS in the body change it, other members are
                           ignored. Body must be a JSON object, else 400. Answers the network.
  DELETE /network/ID       leave (404 if unknown)
  GET    /peer, /peer/ADDR peers;  GET /moon  moons
Permissions shape what a network shows: no managed addresses or routes without
allowManaged, public ranges only with allowGlobal, a default route only with allowDefault.

Control API under /_sim/ (no token needed, never faulted):
  GET  /_sim/log           every request so far: method, path, query, body (raw text as
                           UTF-8, invalid bytes replaced), headers (the auth header left
                           out), remote_addr, auth_present, auth_ok, status, t (ms
                           since start at arrival), control (for /_sim/ requests), fault (when a rule
                           shaped the answer). The token itself is never logged.
  POST /_sim/log/clear     forget the log in memory (the --log file keeps it)
  GET  /_sim/state         the whole state in scenario form
  PUT  /_sim/state         replace the whole state with a scenario (400 if invalid)
  POST /_sim/fault         add a fault rule (replacing one with the same path and method):
       path        prefix of the request path (default: every service path)
       method      only this method (default: any)
       status      answer with this status (e.g. 401, 500, 204)
       body        answer with this raw text (status 200 unless given)
       nested_depth  answer N '[' then N ']'
       huge_bytes  answer a valid JSON string of exactly N bytes
       redirect    answer 302 (or status) with this Location
       interim_flood_ms  no answer: "100 Continue" heads back to back for N ms, then close
       delay_ms    wait this long before answering
       trickle_bytes_per_s  send the body at this rate
       truncate_bytes  announce the whole body but close the connection after N bytes
       count       apply to this many requests, then lapse (default: until cleared)
     A rule with a status or a body replaces the answer and the request is not carried
     out; one with only delay_ms, trickle_bytes_per_s or truncate_bytes spoils the
     delivery of the real answer. The longest matching path wins, then a rule naming
     the method.
  GET  /_sim/fault         the rules in force
  POST /_sim/fault/clear   remove every rule
  POST /_sim/clock         {"frozen":true|false,"value":N}, either part optional

Scenario file:
  {"status":{...}, "networks":[...], "peers":[...], "moons":[...], "join_delay_ms":N,
   "configs":{"ID":{"status":..,"name":..,"assignedAddresses":[..],"routes":[..],...}},
   "clock":{"frozen":B,"value":N}, "description":"..."}
  Every key is optional. Networks, peers and moons are served as written (elements
  without a valid "id" too). "configs" says what a network's controller hands out; a
  network shown configured in "networks" has its own fields as its config. A network in
  REQUESTING_CONFIGURATION gets its config after join_delay_ms if one is given in
  "configs", and otherwise stays waiting.
)";

namespace {

// Both bounds are inclusive. The whole text must be the number: "250" gives 250, while "250ms"
// fails because from_chars stops at the "m", before the end of the text.
std::optional<long long> parse_count(const std::string& text, long long low, long long high) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text and numbers too large for the type come back as an error code. from_chars skips no
  // leading space and takes no plus sign, so " 5" and "+5" fail as well.
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

// Works like parse_count with the fixed range of a port. Zero passes because it asks for a free
// port; "65536" fits an int and is refused only by the range test.
std::optional<int> parse_port(const std::string& text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535)
    return std::nullopt;
  return value;
}

}  // namespace

// An option given twice keeps its last value. Arguments are judged in order, so an error before
// --help is reported instead of the help, while --help before a bad argument wins.
std::variant<Options, ShowHelp, std::string> parse_options(const std::vector<std::string>& args) {
  using Result = std::variant<Options, ShowHelp, std::string>;
  Options o;
  // Tracked apart from o.data_dir so that the check can wait until all arguments are read; the
  // option may then stand anywhere on the line.
  bool have_dir = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") return Result(ShowHelp{});
    if (a == "--no-token-file") {
      o.token_file = false;
      continue;
    }
    // From here on every option takes a value, so a flag without one must be handled above. This
    // test runs before the name is looked at: a lone "--foo" at the end gives "missing value after
    // --foo", and "--foo bar" gives "unknown option --foo".
    if (i + 1 >= args.size()) return Result("missing value after " + a);
    // Advancing i here keeps the value from being read as an option in the next round. The value
    // is taken as it is, even when it begins with dashes.
    const std::string& v = args[++i];
    if (a == "--data-dir") {
      o.data_dir = v;
      // An empty directory name counts as none given, and a later --data-dir decides again.
      have_dir = !v.empty();
    } else if (a == "--listen") {
      if (v == "v4") o.listen = Listen::V4;
      else if (v == "v6") o.listen = Listen::V6;
      else if (v == "both") o.listen = Listen::Both;
      else return Result("--listen takes v4, v6 or both");
    } else if (a == "--port") {
      auto port = parse_port(v);
      if (!port) return Result(std::string("--port takes a number from 0 to 65535"));
      o.port = *port;
    } else if (a == "--token") {
      // An empty token would equal an empty auth header, and the log's masking has nothing to
      // search for when the token is empty.
      if (v.empty()) return Result(std::string("--token must not be empty"));
      o.token = v;
    } else if (a == "--scenario") {
      o.scenario = v;
    } else if (a == "--log") {
      o.log = v;
    } else if (a == "--delay-ms") {
      // The upper limit is ten minutes. Zero is accepted and means no delay, the same as leaving
      // the option out.
      auto ms = parse_count(v, 0, 600000);
      if (!ms) return Result(std::string("--delay-ms takes a number from 0 to 600000"));
      o.delay_ms = *ms;
    } else if (a == "--trickle-bytes-per-s") {
      // The range starts at 1 because 0 in Options stands for no trickling at all. The top is
      // 536870912 bytes a second.
      auto rate = parse_count(v, 1, 512LL * 1024 * 1024);
      if (!rate) return Result(std::string("--trickle-bytes-per-s takes a positive number"));
      o.trickle_bytes_per_s = *rate;
    } else if (a == "--port-file") {
      // A plain name keeps the file inside the data directory.
      if (v.empty() || v == "." || v == ".." || v.find('/') != std::string::npos)
        return Result(std::string("--port-file takes a file name, not a path"));
      o.port_file = v;
    } else {
      return Result("unknown option " + a);
    }
  }
  if (!have_dir) return Result(std::string("--data-dir is required"));
  return Result(std::move(o));
}

}  // namespace qv1sim
