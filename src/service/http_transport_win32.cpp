#include "service/http_transport.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "service/http_wire.h"
#include "service/service_interface.h"

namespace kestrane {
namespace {

using Clock = std::chrono::steady_clock;

// No lock is held during a request, but the refresh thread (or a dialog's worker) waits for
// it, so a service that accepts the connection and then stalls or trickles must not hold
// up the menu's next state for long. A healthy local service answers in milliseconds, so
// the limits are tight:
// - connect: 30 s (a refused loopback connection fails at once anyway);
// - sending, and each wait for data (headers or the next part of the body): 3 s;
// - the whole answer must be in 5 s after the request started, or it counts as unanswered,
//   however fast its bytes keep coming (read_answer checks it on every pass).
// One request therefore ends within about 8 s whatever the other side does.
constexpr auto kConnectTimeout = std::chrono::seconds(30);
constexpr auto kSendTimeout = std::chrono::seconds(3);
constexpr auto kReceiveTimeout = std::chrono::seconds(3);
constexpr auto kAnswerDeadline = std::chrono::seconds(5);

enum class Wait { Ready, TimedOut, Failed };

// Waits until the socket can be written (or its connect ended) or read, for at most `wait`.
Wait wait_for(SOCKET socket, bool write, Clock::duration wait) {
  if (wait <= Clock::duration::zero()) return Wait::TimedOut;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
  timeval limit{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  FD_SET(socket, &failed);
  // The first argument is ignored by Winsock.
  const int n = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &limit);
  if (n == 0) return Wait::TimedOut;
  return n > 0 && FD_ISSET(socket, &ready) ? Wait::Ready : Wait::Failed;
}

// One TCP connection, closed with its owner. Not inherited by the dialogs and helpers this
// program starts (made so in the same call, as the UI thread may start one meanwhile): a
// child holding it would keep it open after the tray closed it.
class Connection : public AnswerSource {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() override { close(); }

  bool open() const { return socket_ != INVALID_SOCKET; }

  void close() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

  // Tries each address of the host in turn, each for what is left of the connect time.
  bool connect(const HttpTarget& target) {
    close();
    addrinfoW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // Address literals only: the service is on a loopback address, and a name would be
    // looked up by whatever resolver the machine has, slowly, and maybe not to loopback.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    const std::wstring host(target.host.begin(), target.host.end());  // ASCII by parse_http_url
    const std::wstring port = std::to_wstring(target.port);
    addrinfoW* found = nullptr;
    if (GetAddrInfoW(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    const auto deadline = Clock::now() + kConnectTimeout;
    for (const addrinfoW* a = found; a != nullptr && !open(); a = a->ai_next) {
      SOCKET s = WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
      if (s == INVALID_SOCKET) continue;
      u_long nonblocking = 1;
      const BOOL no_delay = TRUE;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
                 sizeof no_delay);
      bool connected = false;
      if (ioctlsocket(s, FIONBIO, &nonblocking) == 0) {
        if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
          connected = true;
        } else if (WSAGetLastError() == WSAEWOULDBLOCK &&
                   wait_for(s, true, deadline - Clock::now()) == Wait::Ready) {
          int error = 0;
          int size = sizeof error;
          connected =
              getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 &&
              error == 0;
        }
      }
      if (connected) {
        socket_ = s;
      } else {
        closesocket(s);
      }
    }
    FreeAddrInfoW(found);
    return open();
  }

  // Whether a kept connection can carry another request: nothing may have arrived on it
  // since the last answer (the other side closing it reads as an end of stream).
  bool idle() const {
    if (!open()) return false;
    fd_set arrived;
    FD_ZERO(&arrived);
    FD_SET(socket_, &arrived);
    timeval now{0, 0};
    return select(0, &arrived, nullptr, nullptr, &now) == 0;
  }

  // Broken: the connection failed before the whole request was handed over, so the other
  // side cannot have it all. TimedOut: it stopped taking bytes, and may have taken them all.
  enum class Sent { All, TimedOut, Broken };
  Sent send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const int chunk = static_cast<int>(std::min<size_t>(bytes.size(), 64 * 1024));
      const int sent = send(socket_, bytes.data(), chunk, 0);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<size_t>(sent));
      } else if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
        const Wait wait = wait_for(socket_, true, kSendTimeout);
        if (wait == Wait::TimedOut) return Sent::TimedOut;
        if (wait == Wait::Failed) return Sent::Broken;
      } else {
        return Sent::Broken;
      }
    }
    return Sent::All;
  }

  int receive(char* buffer, int size, Clock::duration wait) override {
    for (;;) {
      const int got = recv(socket_, buffer, size, 0);
      if (got >= 0) return got;
      if (WSAGetLastError() != WSAEWOULDBLOCK) return kBroken;
      const Wait ready = wait_for(socket_, false, wait);
      if (ready == Wait::TimedOut) return kNothingInTime;
      if (ready == Wait::Failed) return kBroken;
    }
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

// The path goes into the request line as it is.
bool safe_path(std::string_view path) {
  return safe_header_value(path) && path.find(' ') == std::string_view::npos;
}

class SocketTransport : public HttpTransport {
 public:
  explicit SocketTransport(bool started) : started_(started) {}
  ~SocketTransport() override {
    connection_.close();
    if (started_) WSACleanup();
  }

  std::optional<HttpResponse> request(std::string_view method, const std::string& url,
                                      const std::string& token, const std::string* body) override {
    const auto start = Clock::now();
    const std::optional<HttpTarget> target = parse_http_url(url);
    if (!started_ || !target || !safe_path(target->path) || !safe_header_value(token) ||
        method.empty() || !safe_path(method)) {
      return std::nullopt;
    }
    const std::string bytes =
        format_http_request(method, *target, service::kAuthHeader, token, body);
    const bool same_server = connection_.open() && kept_host_ == target->host_header;
    if (!same_server || !connection_.idle()) connection_.close();

    // A kept connection the other side closed just now fails before any answer arrives:
    // the request goes once more, on a new connection, when the service cannot have acted
    // on it — its bytes were not all handed over, or it only reads. A connection that is
    // merely slow is never asked twice, nor is a write the service may have received.
    const bool reused = connection_.open();
    const bool reads_only = method == "GET" || method == "HEAD";
    const auto deadline = start + kAnswerDeadline;
    std::optional<HttpResponse> answer = exchange(*target, bytes, method == "HEAD", deadline);
    if (!answer && reused &&
        (failure_ == Failure::SendBroke ||
         (failure_ == Failure::ClosedBeforeAnswer && reads_only))) {
      connection_.close();
      answer = exchange(*target, bytes, method == "HEAD", deadline);
    }
    return answer;
  }

 private:
  // How the last exchange failed, as far as sending it again is concerned.
  enum class Failure { None, SendBroke, ClosedBeforeAnswer };

  std::optional<HttpResponse> exchange(const HttpTarget& target, std::string_view bytes, bool head,
                                       Clock::time_point deadline) {
    failure_ = Failure::None;
    if (!connection_.open()) {
      if (!connection_.connect(target)) return std::nullopt;
      kept_host_ = target.host_header;
    }
    const Connection::Sent sent = connection_.send_all(bytes);
    if (sent != Connection::Sent::All) {
      connection_.close();
      if (sent == Connection::Sent::Broken) failure_ = Failure::SendBroke;
      return std::nullopt;
    }
    HttpAnswerReader reader(head, kMaxAnswerBytes);
    const AnswerRead read = read_answer(reader, connection_, deadline, kReceiveTimeout);
    if (!read.reusable) connection_.close();
    if (!read.answered) {
      if (read.closed_before_answer) failure_ = Failure::ClosedBeforeAnswer;
      return std::nullopt;
    }
    return HttpResponse{reader.status(), std::move(reader.body())};
  }

  bool started_;
  Connection connection_;
  std::string kept_host_;  // the Host of the server the kept connection goes to
  Failure failure_ = Failure::None;
};

}  // namespace

std::unique_ptr<HttpTransport> make_socket_transport() {
  WSADATA data;
  // Without Winsock no request gets an answer.
  return std::make_unique<SocketTransport>(WSAStartup(MAKEWORD(2, 2), &data) == 0);
}

}  // namespace kestrane
