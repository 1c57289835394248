#pragma once
// Every request the simulator receives, in arrival order, for tests to inspect: kept in
// memory and, when a file is given, appended to it as one JSON line each. The token is
// never written: the auth header is only judged, and should a client put the token into
// a path or body by mistake, it is masked there.

#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv1sim {

using Json = nlohmann::json;

struct LogEntry {
  std::string method;
  std::string path;
  std::string query;
  std::string body;
  Json headers = Json::object();  // every header but the auth header
  std::string remote_addr;        // tells whether the client came over IPv4 or IPv6
  bool auth_present = false;
  bool auth_ok = false;
  bool control = false;  // a /_sim/ request
  bool fault = false;    // a fault rule shaped the answer
  int status = 0;
  std::int64_t t = 0;  // milliseconds since the simulator started, at arrival
};

class RequestLog {
 public:
  RequestLog(std::string token, const std::optional<std::string>& file);

  bool file_ok() const { return !file_wanted_ || file_.is_open(); }
  void add(LogEntry entry);
  Json entries();
  void clear();

 private:
  Json to_json(const LogEntry& entry) const;
  std::string mask(std::string text) const;

  std::string token_;
  bool file_wanted_ = false;
  std::mutex mutex_;
  std::ofstream file_;
  std::vector<Json> entries_;
};

}  // namespace qv1sim
