#pragma once
// Misbehaviour on demand. A rule matches service requests by path prefix (and method,
// when given) and either replaces the answer (a status, a raw body, deep nesting, a huge
// body, a redirect, a flood of interim heads that never becomes an answer) or only spoils
// its delivery (a delay, a trickle, a connection broken off mid-body), or both. Rules stay
// until cleared or until their count of matched requests runs out.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv1sim {

using Json = nlohmann::json;

struct FaultRule {
  enum class Body { None, Raw, Nested, Huge, Redirect };

  std::string path;    // prefix of the request path; empty matches every service path
  std::string method;  // upper case; empty matches every method
  std::optional<int> status;
  std::optional<std::int64_t> count;  // requests left before the rule lapses
  std::int64_t delay_ms = 0;
  std::int64_t trickle_bytes_per_s = 0;
  std::optional<std::int64_t> truncate_bytes;  // close the connection after this much body
  Body body = Body::None;
  std::string text;       // the raw body or the redirect target
  std::int64_t size = 0;  // nesting depth or body size in bytes
  // Instead of an answer, "100 Continue" heads back to back for this long, then the
  // connection is closed.
  std::int64_t interim_flood_ms = 0;

  // Whether the rule supplies the answer itself (the request is then not processed).
  bool replaces_answer() const {
    return status.has_value() || body != Body::None || interim_flood_ms > 0;
  }
  Json describe() const;
};

// The rule, or the reason the JSON does not describe one.
std::variant<FaultRule, std::string> parse_fault(const Json& spec);

// The answer a replacing rule gives: status and body bytes, plus Location for a redirect.
struct FaultAnswer {
  int status = 200;
  std::string body;
  std::string location;
};
FaultAnswer fault_answer(const FaultRule& rule);

class FaultTable {
 public:
  // A rule for the same method and path replaces the earlier one.
  void set(FaultRule rule);
  void clear();
  // The most specific matching rule (longest path, then one naming the method), counting
  // the request against it.
  std::optional<FaultRule> take(const std::string& method, const std::string& path);
  Json describe();

 private:
  std::mutex mutex_;
  std::vector<FaultRule> rules_;
};

}  // namespace qv1sim
