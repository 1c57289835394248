/*
 * Turns each request record into masked JSON, keeps it in memory and appends it to the optional
 * file as one line. The mutex guards the list and the file together, so both hold the entries in
 * the same order.
 */
#include "request_log.h"

#include "sim_state.h"

namespace qv1sim {
namespace {
constexpr const char* kMasked = "<token>";
}

RequestLog::RequestLog(std::string token, const std::optional<std::string>& file)
    : token_(std::move(token)), file_wanted_(file.has_value()) {
  // A failed open raises nothing here; file_ok reports it to the caller.
  if (file) file_.open(*file, std::ios::binary | std::ios::app);
}

std::string RequestLog::mask(std::string text) const {
  if (token_.empty()) return text;
  for (auto at = text.find(token_); at != std::string::npos; at = text.find(token_, at)) {
    text.replace(at, token_.size(), kMasked);
    // Searching on after the inserted mask keeps the loop finite: a token of "token" would
    // otherwise be found again inside "<token>" without end.
    at += std::char_traits<char>::length(kMasked);
  }
  return text;
}

Json RequestLog::to_json(const LogEntry& e) const {
  Json headers = Json::object();
  for (const auto& [name, value] : e.headers.items()) headers[name] = mask(value.get<std::string>());
  Json out = {{"method", e.method},
              {"path", mask(e.path)},
              {"body", mask(e.body)},
              {"headers", std::move(headers)},
              {"auth_present", e.auth_present},
              {"auth_ok", e.auth_ok},
              {"status", e.status},
              {"remote_addr", e.remote_addr},
              {"t", e.t}};
  if (!e.query.empty()) out["query"] = mask(e.query);
  if (e.control) out["control"] = true;
  if (e.fault) out["fault"] = true;
  // Bodies are raw bytes; the JSON text carries them as UTF-8 with U+FFFD for the rest.
  // Round-tripping through the text here makes the stored entry equal what is served.
  return Json::parse(dump_json(out), nullptr, false);
}

void RequestLog::add(LogEntry entry) {
  // Done before locking, as it reads only token_, which stays fixed after construction.
  Json json = to_json(entry);
  std::lock_guard lock(mutex_);
  if (file_.is_open()) {
    file_ << dump_json(json) << '\n';
    // Flushed per entry so that a test can read the line while the simulator still runs.
    file_.flush();
  }
  entries_.push_back(std::move(json));
}

Json RequestLog::entries() {
  std::lock_guard lock(mutex_);
  return Json(entries_);
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace qv1sim
