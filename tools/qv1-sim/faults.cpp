/*
 * Turns JSON fault specs into rules, holds the active rules, and picks at most one for a request.
 * parse_fault checks a spec and yields either a FaultRule or a message; FaultTable::set stores a
 * rule, and take hands out a copy while counting the request against the stored one. fault_answer
 * then builds status, body and location from a rule that replaces the answer; delay, trickle,
 * truncation and flood stay in the rule for its holder to carry out. The table's methods share one
 * mutex, while the parsing and building functions keep no changing state.
 */
#include "faults.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace qv1sim {
namespace {

constexpr std::int64_t kMaxBodyBytes = 512LL * 1024 * 1024;
constexpr std::int64_t kMaxDelayMs = 600000;

using Parsed = std::variant<FaultRule, std::string>;

// An empty result means either an absent key or a bad value; only the second sets error, so
// callers must look at error before trusting the result. The type test comes first so that get is
// not called on a string or object. A float such as 5.0 is refused too.
std::optional<std::int64_t> int_in(const Json& spec, const char* key, std::int64_t low,
                                   std::int64_t high, std::string& error) {
  auto it = spec.find(key);
  if (it == spec.end()) return std::nullopt;
  if (!it->is_number_integer() || it->get<std::int64_t>() < low || it->get<std::int64_t>() > high) {
    error = std::string(key) + " must be an integer from " + std::to_string(low) + " to " +
            std::to_string(high);
    return std::nullopt;
  }
  return it->get<std::int64_t>();
}

std::optional<std::string> string_in(const Json& spec, const char* key, std::string& error) {
  auto it = spec.find(key);
  if (it == spec.end()) return std::nullopt;
  if (!it->is_string()) {
    error = std::string(key) + " must be a string";
    return std::nullopt;
  }
  return it->get<std::string>();
}

// These names must equal the keys parse_fault reads, because describe uses them as output keys.
const char* body_name(FaultRule::Body body) {
  switch (body) {
    case FaultRule::Body::Raw: return "body";
    case FaultRule::Body::Nested: return "nested_depth";
    case FaultRule::Body::Huge: return "huge_bytes";
    case FaultRule::Body::Redirect: return "redirect";
    case FaultRule::Body::None: break;
  }
  return "";
}

}  // namespace

std::variant<FaultRule, std::string> parse_fault(const Json& spec) {
  if (!spec.is_object()) return Parsed(std::string("a fault must be a JSON object"));
  // Unknown keys are refused, so a misspelt field cannot be silently ignored. The array size must
  // match the list: a spare slot would hold a null pointer, which the comparison below would read
  // through.
  static const std::array<const char*, 12> known = {
      "path", "method", "status", "count", "delay_ms", "trickle_bytes_per_s",
      "truncate_bytes", "body", "nested_depth", "huge_bytes", "redirect", "interim_flood_ms"};
  for (const auto& [key, value] : spec.items()) {
    if (std::find_if(known.begin(), known.end(), [&](const char* k) { return key == k; }) ==
        known.end())
      return Parsed("unknown fault field: " + key);
  }

  FaultRule rule;
  std::string error;
  // All fields are read before error is checked, so with several bad fields the last one read is
  // reported: status 99 with huge_bytes 1 complains about huge_bytes.
  const auto path = string_in(spec, "path", error);
  const auto method = string_in(spec, "method", error);
  const auto status = int_in(spec, "status", 100, 599, error);
  const auto count = int_in(spec, "count", 1, 1000000000, error);
  const auto delay = int_in(spec, "delay_ms", 0, kMaxDelayMs, error);
  const auto trickle = int_in(spec, "trickle_bytes_per_s", 1, kMaxBodyBytes, error);
  const auto truncate = int_in(spec, "truncate_bytes", 0, kMaxBodyBytes, error);
  const auto raw = string_in(spec, "body", error);
  // Each level costs two bytes, an opening and a closing bracket, so half the limit keeps the
  // built body within kMaxBodyBytes.
  const auto nested = int_in(spec, "nested_depth", 0, kMaxBodyBytes / 2, error);
  // The minimum of 2 pays for the two quotes and keeps size - 2 in fault_answer from going
  // negative.
  const auto huge = int_in(spec, "huge_bytes", 2, kMaxBodyBytes, error);
  const auto redirect = string_in(spec, "redirect", error);
  const auto flood = int_in(spec, "interim_flood_ms", 1, kMaxDelayMs, error);
  if (!error.empty()) return Parsed(error);

  if (path) {
    if (path->empty() || path->front() != '/') return Parsed(std::string("path must start with /"));
    if (path->rfind("/_sim/", 0) == 0) return Parsed(std::string("the control API cannot be faulted"));
    rule.path = *path;
  }
  if (method) {
    // take compares methods exactly, so "get" has to be stored as "GET". The lambda takes unsigned
    // char because toupper is undefined for negative values.
    rule.method = *method;
    std::transform(rule.method.begin(), rule.method.end(), rule.method.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  }
  // Presence counts, not content: an empty "body" string is still a body choice.
  const int bodies = int(raw.has_value()) + int(nested.has_value()) + int(huge.has_value()) +
                     int(redirect.has_value());
  if (bodies > 1) return Parsed(std::string("body, nested_depth, huge_bytes and redirect exclude each other"));
  if (flood && (bodies > 0 || status || trickle || truncate))
    return Parsed(std::string("interim_flood_ms is the whole answer: no status, body field, "
                              "trickle_bytes_per_s or truncate_bytes beside it"));
  rule.interim_flood_ms = flood.value_or(0);
  if (raw) {
    rule.body = FaultRule::Body::Raw;
    rule.text = *raw;
  } else if (nested) {
    rule.body = FaultRule::Body::Nested;
    rule.size = *nested;
  } else if (huge) {
    rule.body = FaultRule::Body::Huge;
    rule.size = *huge;
  } else if (redirect) {
    if (redirect->empty()) return Parsed(std::string("redirect must not be empty"));
    rule.body = FaultRule::Body::Redirect;
    rule.text = *redirect;
  }
  rule.status = status;
  // An explicit status is kept, even one outside 3xx.
  if (rule.body == FaultRule::Body::Redirect && !rule.status) rule.status = 302;
  rule.count = count;
  rule.delay_ms = delay.value_or(0);
  rule.trickle_bytes_per_s = trickle.value_or(0);
  rule.truncate_bytes = truncate;
  // A zero delay does not count as a fault, but truncate_bytes 0 does, which is why that field
  // stays optional instead of defaulting to 0.
  if (!rule.replaces_answer() && rule.delay_ms == 0 && rule.trickle_bytes_per_s == 0 &&
      !rule.truncate_bytes)
    return Parsed(std::string("a fault needs at least one of status, body, nested_depth, "
                              "huge_bytes, redirect, interim_flood_ms, delay_ms, "
                              "trickle_bytes_per_s, truncate_bytes"));
  return Parsed(std::move(rule));
}

// Fields at their defaults are left out. For a rule in the table, count is what remains, not what
// was first asked for.
Json FaultRule::describe() const {
  Json out = Json::object();
  if (!path.empty()) out["path"] = path;
  if (!method.empty()) out["method"] = method;
  if (status) out["status"] = *status;
  if (count) out["count"] = *count;
  if (delay_ms) out["delay_ms"] = delay_ms;
  if (trickle_bytes_per_s) out["trickle_bytes_per_s"] = trickle_bytes_per_s;
  if (truncate_bytes) out["truncate_bytes"] = *truncate_bytes;
  if (body == Body::Raw || body == Body::Redirect) out[body_name(body)] = text;
  if (body == Body::Nested || body == Body::Huge) out[body_name(body)] = size;
  if (interim_flood_ms) out["interim_flood_ms"] = interim_flood_ms;
  return out;
}

FaultAnswer fault_answer(const FaultRule& rule) {
  FaultAnswer answer;
  answer.status = rule.status.value_or(200);
  switch (rule.body) {
    case FaultRule::Body::Raw:
      answer.body = rule.text;
      break;
    case FaultRule::Body::Nested:
      // Depth 3 gives [[[]]], six bytes; depth 0 gives an empty body.
      answer.body.assign(static_cast<std::size_t>(rule.size), '[');
      answer.body.append(static_cast<std::size_t>(rule.size), ']');
      break;
    case FaultRule::Body::Huge:
      // One JSON string exactly size bytes long, quotes included.
      answer.body.reserve(static_cast<std::size_t>(rule.size));
      answer.body.push_back('"');
      answer.body.append(static_cast<std::size_t>(rule.size - 2), 'x');
      answer.body.push_back('"');
      break;
    case FaultRule::Body::Redirect:
      answer.location = rule.text;
      break;
    case FaultRule::Body::None:
      // A bare error status still explains itself; 200 and 204 stay empty on purpose, as
      // those are the empty answers a client must cope with.
      if (answer.status != 200 && answer.status != 204)
        answer.body = R"({"error":"fault injected by qv1-sim"})";
      break;
  }
  return answer;
}

void FaultTable::set(FaultRule rule) {
  std::lock_guard lock(mutex_);
  // Keeps each path and method pair unique, which the tie-break in take relies on. A replacement
  // keeps its place in the list but brings its own fresh count.
  auto same = std::find_if(rules_.begin(), rules_.end(), [&](const FaultRule& r) {
    return r.path == rule.path && r.method == rule.method;
  });
  if (same != rules_.end())
    *same = std::move(rule);
  else
    rules_.push_back(std::move(rule));
}

void FaultTable::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::optional<FaultRule> FaultTable::take(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  auto best = rules_.end();
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    // A plain string prefix, not a segment match: "/v1/job" also matches "/v1/jobs".
    if (path.rfind(it->path, 0) != 0) continue;
    if (!it->method.empty() && it->method != method) continue;
    // Two matching prefixes of equal length are the same string, so a tie is only between a rule
    // naming the method and one without. Path length comes first: for GET /v1/jobs, a "/v1/jobs"
    // rule without a method beats a "/v1" rule for GET.
    if (best == rules_.end() || it->path.size() > best->path.size() ||
        (it->path.size() == best->path.size() && !it->method.empty()))
      best = it;
  }
  if (best == rules_.end()) return std::nullopt;
  // Copied before the erase below destroys the stored rule. The copy holds the count from before
  // this request: a last use returns count 1 and removes the rule. Without a count the rule stays
  // until cleared or replaced.
  FaultRule chosen = *best;
  if (best->count && --*best->count == 0) rules_.erase(best);
  return chosen;
}

Json FaultTable::describe() {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  for (const FaultRule& r : rules_) out.push_back(r.describe());
  return out;
}

}  // namespace qv1sim
