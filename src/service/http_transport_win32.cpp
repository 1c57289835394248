#include "service/http_transport.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "core/handle_win32.h"
#include "core/wide_win32.h"
#include "service/service_interface.h"
#include "service/winhttp_api_win32.h"

namespace kestrane {
namespace {

// No lock is held during a request, but the refresh thread (or a dialog's worker) waits for
// it, so a service that accepts the connection and then stalls or trickles must not hold
// up the menu's next state for long. A healthy local service answers in milliseconds, so
// the limits are tight:
// - connect: 30 s (a refused loopback connection fails at once anyway);
// - sending, and each wait for data (headers or the next part of the body): 3 s;
// - the whole answer must be in 5 s after the request started, or it counts as unanswered.
// One request therefore ends within about 8 s whatever the other side does.
constexpr int kConnectTimeoutMs = 30000;
constexpr int kSendTimeoutMs = 3000;
constexpr int kReceiveTimeoutMs = 3000;
constexpr auto kAnswerDeadline = std::chrono::seconds(5);

struct InternetTraits {
  static HINTERNET empty() { return nullptr; }
  static bool valid(HINTERNET h) { return h != nullptr; }
  static void close(HINTERNET h) { winhttp()->CloseHandle(h); }
};
using UniqueInternet = UniqueResource<HINTERNET, InternetTraits>;

struct ParsedUrl {
  // An IPv6 literal keeps its brackets: WinHTTP then connects to the address and writes a
  // well-formed Host header ("[::1]:port"; without them it would be "::1:port").
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // starts with '/'
};

// Only the URLs the client builds: "http://" host ":" port "/" path, the host a name, an
// IPv4 address or a bracketed IPv6 literal.
std::optional<ParsedUrl> parse_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  ParsedUrl parsed;
  std::string_view host;
  if (url.starts_with('[')) {
    const size_t close = url.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close == 1) return std::nullopt;
    host = url.substr(0, close + 1);
    url.remove_prefix(close + 1);
  } else {
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = url.substr(0, colon);
    url.remove_prefix(colon);
  }
  if (host.empty() || !url.starts_with(':')) return std::nullopt;
  url.remove_prefix(1);
  const size_t slash = url.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash > 5) return std::nullopt;
  unsigned port = 0;
  for (const char c : url.substr(0, slash)) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  parsed.host = widen(host);
  parsed.port = static_cast<INTERNET_PORT>(port);
  parsed.path = widen(url.substr(slash));
  return parsed;
}

// A header value must not be able to start another header line.
bool safe_header_value(std::string_view value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

class WinHttpTransport : public HttpTransport {
 public:
  WinHttpTransport() {
    session_.reset(winhttp()->Open(L"Kestrane", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session_) return;
    winhttp()->SetTimeouts(session_.get(), 0, kConnectTimeoutMs, kSendTimeoutMs, kReceiveTimeoutMs);
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    winhttp()->SetOption(session_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  }

  std::optional<HttpResponse> request(std::string_view method, const std::string& url,
                                      const std::string& token,
                                      const std::string* body) override {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<ParsedUrl> parsed = parse_url(url);
    if (!session_ || !parsed || !safe_header_value(token)) return std::nullopt;
    if (body && body->size() > MAXDWORD) return std::nullopt;
    const HINTERNET connection = connection_for(*parsed);
    if (!connection) return std::nullopt;

    UniqueInternet request(winhttp()->OpenRequest(connection, widen(method).c_str(),
                                              parsed->path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    if (!request) return std::nullopt;
    // No redirects (the token must never travel elsewhere), no cookies and no automatic
    // authentication: the auth header is the only one this program sets.
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES |
                     WINHTTP_DISABLE_AUTHENTICATION;
    winhttp()->SetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    DWORD header_timeout = kReceiveTimeoutMs;
    winhttp()->SetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &header_timeout,
                     sizeof header_timeout);

    const std::wstring header =
        widen(service::kAuthHeader) + L": " + widen(token);
    void* data = body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA;
    const DWORD length = body ? static_cast<DWORD>(body->size()) : 0;
    if (!winhttp()->SendRequest(request.get(), header.c_str(), static_cast<DWORD>(header.size()),
                            data, length, length, 0) ||
        !winhttp()->ReceiveResponse(request.get(), nullptr)) {
      return std::nullopt;
    }
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!winhttp()->QueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return std::nullopt;
    }
    HttpResponse response{static_cast<int>(status), {}};
    if (!read_body(request.get(), start, response.body)) return std::nullopt;
    return response;
  }

 private:
  // One connection handle per server; WinHTTP keeps the sockets behind it alive between
  // requests, until this transport (and so the session) is closed.
  HINTERNET connection_for(const ParsedUrl& url) {
    auto key = std::make_pair(url.host, url.port);
    auto it = connections_.find(key);
    if (it == connections_.end()) {
      UniqueInternet connection(winhttp()->Connect(session_.get(), url.host.c_str(), url.port, 0));
      if (!connection) return nullptr;
      it = connections_.emplace(std::move(key), std::move(connection)).first;
    }
    return it->second.get();
  }

  // False when the deadline passed (the request counts as unanswered). A failed read or a
  // body over the limit leaves the body empty.
  static bool read_body(HINTERNET request, std::chrono::steady_clock::time_point start,
                        std::string& body) {
    char buffer[64 * 1024];
    for (;;) {
      if (std::chrono::steady_clock::now() - start > kAnswerDeadline) {
        body.clear();
        return false;
      }
      // Asking what is available first keeps each read short: a read for a whole buffer
      // may wait until the buffer is full, which a trickling answer never lets happen.
      DWORD available = 0;
      if (!winhttp()->QueryDataAvailable(request, &available)) {
        body.clear();
        return true;
      }
      if (available == 0) return true;
      DWORD got = 0;
      if (!winhttp()->ReadData(request, buffer, std::min<DWORD>(available, sizeof buffer), &got)) {
        body.clear();
        return true;
      }
      if (got == 0) return true;
      if (body.size() + got > kMaxAnswerBytes) {
        body.clear();
        return true;
      }
      body.append(buffer, got);
    }
  }

  UniqueInternet session_;
  std::map<std::pair<std::wstring, INTERNET_PORT>, UniqueInternet> connections_;
};

}  // namespace

// Without WinHTTP (it could not be loaded from System32) no request gets an answer.
class UnavailableTransport : public HttpTransport {
 public:
  std::optional<HttpResponse> request(std::string_view, const std::string&, const std::string&,
                                      const std::string*) override {
    return std::nullopt;
  }
};

std::unique_ptr<HttpTransport> make_winhttp_transport() {
  if (!winhttp()) return std::make_unique<UnavailableTransport>();
  return std::make_unique<WinHttpTransport>();
}

}  // namespace kestrane
