#pragma once
// Stand-ins for the diagnosis tests: a service client fed with answers, a firewall query
// that gives a recorded listing, and a status text table.

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/diagnose_report.h"
#include "service/service_client.h"
#include "tests/unit/service/client_builder.h"
#include "test_paths.h"

namespace kestrane::diagnose_test {

// Answers GETs from `answers` (endpoint -> JSON) and POSTs with 200; records every request
// as "METHOD path body".
struct FakeService {
  Json answers = Json::object();
  // When false, requests get no response at all but are still recorded.
  bool reachable = true;
  std::vector<std::string> requests;
  // One entry per credential lookup, in call order.
  std::vector<bool> elevation_allowed;
  // Runs after the POST is recorded and before its response is returned, so it can change
  // `answers` for the requests that follow. It is not called while the service is unreachable.
  std::function<void(const std::string& path, const std::string& body)> on_post;
};

class StandInTransport : public HttpTransport {
 public:
  explicit StandInTransport(FakeService& service) : service_(service) {}
  std::optional<HttpResponse> request(std::string_view method, const std::string& url,
                                      const std::string&, const std::string* body) override {
    const std::string path = url.substr(url.find('/', std::string("http://").size()) + 1);
    service_.requests.push_back(std::string(method) + " " + path + (body ? " " + *body : ""));
    if (!service_.reachable) return std::nullopt;
    if (method == "POST") {
      if (service_.on_post) service_.on_post(path, body ? *body : "");
      return HttpResponse{200, "{}"};
    }
    // The lookup comes first because operator[] on a non-const Json would add the absent key to
    // `answers`.
    if (!service_.answers.contains(path)) return HttpResponse{404, ""};
    return HttpResponse{200, service_.answers[path].dump()};
  }

 private:
  FakeService& service_;
};

inline std::unique_ptr<ServiceClient> client_of(FakeService& s) {
  ServiceEnvironment deps{
      [&s] { return std::make_unique<StandInTransport>(s); },
      [&s](const CredentialQuery& query) {
        s.elevation_allowed.push_back(query.allow_elevation);
        return CredentialOutcome{Credentials{"tok", 9993}};
      },
      [] { return Json::object(); },
      [](const Json&) {},
  };
  return create_service_client({"status", "network", "peer"}, std::move(deps)).client;
}

// A client as if a poll had just seen these answers.
inline std::unique_ptr<ServiceClient> connected_client(FakeService& s, const Json& status,
                                                       const Json& networks, const Json& peers) {
  auto client = client_of(s);
  testing::connect(*client, "tok", {{"status", status}, {"network", networks}, {"peer", peers}});
  return client;
}

// Only two states have a text. Others come back unchanged, which lets a test see the raw status in
// the report.
inline std::string fake_status_text(std::string_view status) {
  if (status == "OK") return "正常";
  if (status == "REQUESTING_CONFIGURATION") return "正在请求配置";
  return std::string(status);
}

inline std::string read_fixture(const std::string& name) {
  // Binary mode keeps the CR LF of the recorded listings as they are.
  std::ifstream in(std::string(KESTRANE_FIXTURES) + "/diagnose/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline FirewallQuery listing(std::optional<std::string> text) {
  // The query owns its copy of the text, so it can be called repeatedly and after the argument is
  // gone. nullopt stands for a query that gave no output.
  return [text] { return text; };
}

// The lines of a report, without their CR LF.
inline std::vector<std::string> lines_of(const std::string& report) {
  std::vector<std::string> out;
  size_t start = 0;
  // A closing CR LF adds no empty line: "a\r\n\r\nb\r\n" gives "a", "" and "b". A bare LF stays
  // inside its line.
  while (start < report.size()) {
    const size_t end = report.find("\r\n", start);
    if (end == std::string::npos) {
      out.push_back(report.substr(start));
      break;
    }
    out.push_back(report.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

// Undoes lines_of for text that ends in CR LF.
inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

}  // namespace kestrane::diagnose_test
