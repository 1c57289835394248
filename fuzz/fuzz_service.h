#pragma once
// A service client whose every GET is answered 200 with a body taken from the fuzz input,
// so the harnesses reach the menu and the report through the same reading and snapshot code
// as the tray.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/saved_networks.h"
#include "service/service_client.h"

namespace kestrane::fuzz {

class InputTransport : public HttpTransport {
 public:
  explicit InputTransport(std::map<std::string, std::string> bodies)
      : bodies_(std::move(bodies)) {}

  std::optional<HttpResponse> request(std::string_view method, const std::string& url,
                                      const std::string&, const std::string*) override {
    if (method != "GET") return HttpResponse{200, "{}"};
    const std::string path = url.substr(url.rfind('/') + 1);
    const auto it = bodies_.find(path);
    if (it == bodies_.end()) return HttpResponse{404, ""};
    return HttpResponse{200, it->second};
  }

 private:
  std::map<std::string, std::string> bodies_;
};

// The client after one poll of `endpoints`, answered by `bodies` in that order, with its
// saved-network table read from `saved_file` as the loader reads the file. Every table the
// client stores is kept in `stored`.
inline CreatedServiceClient polled_client(const std::vector<std::string>& endpoints,
                                          const std::vector<std::string_view>& bodies,
                                          std::string_view saved_file,
                                          std::shared_ptr<std::vector<Json>> stored) {
  std::map<std::string, std::string> answers;
  for (size_t i = 0; i < endpoints.size() && i < bodies.size(); ++i) {
    answers[endpoints[i]] = std::string(bodies[i]);
  }
  ServiceEnvironment deps;
  deps.make_transport = [answers] { return std::make_unique<InputTransport>(answers); };
  deps.load_credentials = [](const CredentialQuery&) { return CredentialOutcome{Credentials{"t", 9993}}; };
  const Json table = parse_saved_networks(saved_file);
  deps.load_saved_networks = [table] { return table; };
  deps.store_saved_networks = [stored](const Json& t) { stored->push_back(t); };
  CreatedServiceClient created = create_service_client(endpoints, std::move(deps));
  created.client->poll();
  return created;
}

}  // namespace kestrane::fuzz
