#pragma once
// One HTTP request to the service's loopback API. The client's state machine is portable and
// speaks only to this interface; the implementation over Winsock sits beside it in
// http_transport_win32.cpp, and tests put a stand-in in its place.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane {

// Answers longer than this are read as an empty body.
inline constexpr size_t kMaxAnswerBytes = 10 * 1024 * 1024;

struct HttpResponse {
  int status = 0;
  std::string body;  // raw bytes; empty when the body was too long or could not be read
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // `body` is sent as given (nullptr: no body). The only header set is the auth header with
  // `token` as its value. nullopt: no HTTP answer (refused, timed out, broken, bad URL).
  virtual std::optional<HttpResponse> request(std::string_view method, const std::string& url,
                                              const std::string& token,
                                              const std::string* body) = 0;
};

using TransportFactory = std::function<std::unique_ptr<HttpTransport>()>;

// HTTP/1.1 over a Winsock connection kept between requests: no proxy, no redirects, no
// cookies, connect time-out 30 s, the whole answer within 5 s. The URL's host must be an
// address literal (names are not looked up). A request goes a second time only on a new
// connection after the kept one failed before the service can have acted on it; never
// after a time-out. Windows only.
std::unique_ptr<HttpTransport> make_socket_transport();

}  // namespace kestrane
