// The socket transport against a loopback listener the test serves by hand: when a request
// may go a second time, and which hosts it connects to at all.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "service/http_transport.h"

namespace kestrane {
namespace {

constexpr const char* kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";

// A listener on 127.0.0.1. Connections are taken by hand; one the client made but nobody
// took stays queued, which is how a test sees that a request was sent again.
class Listener {
 public:
  Listener() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        listen(socket_, 8) == 0 &&
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~Listener() {
    closesocket(socket_);
    if (started_) WSACleanup();
  }

  uint16_t port() const { return port_; }
  std::string url(const char* host = "127.0.0.1") const {
    return std::string("http://") + host + ":" + std::to_string(port_) + "/network/1";
  }

  // The next connection, waiting at most `seconds`; INVALID_SOCKET when none came.
  SOCKET take(long seconds = 10) {
    return waiting(seconds) ? accept(socket_, nullptr, nullptr) : INVALID_SOCKET;
  }
  // Whether a connection is queued, untaken.
  bool waiting(long seconds = 0) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(socket_, &ready);
    timeval limit{seconds, 0};
    return select(0, &ready, nullptr, nullptr, &limit) == 1;
  }

 private:
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  uint16_t port_ = 0;
};

// Reads one request, head and Content-Length body; false when the connection ends first.
bool read_request(SOCKET s) {
  std::string bytes;
  char buffer[4096];
  size_t head_end = std::string::npos;
  size_t length = 0;
  for (;;) {
    if (head_end == std::string::npos && (head_end = bytes.find("\r\n\r\n")) != std::string::npos) {
      const size_t field = bytes.find("Content-Length: ");
      if (field != std::string::npos && field < head_end)
        length = std::stoul(bytes.substr(field + 16));
    }
    if (head_end != std::string::npos && bytes.size() >= head_end + 4 + length) return true;
    const int got = recv(s, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

void answer(SOCKET s) { send(s, kOk, static_cast<int>(strlen(kOk)), 0); }

// The first request is answered on a connection the transport then keeps.
void serve_first(Listener& listener, SOCKET& kept) {
  kept = listener.take();
  if (kept != INVALID_SOCKET && read_request(kept)) answer(kept);
}

TEST(SocketTransport, ASendThatOnlyTimedOutIsNotSentAgain) {
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  SOCKET kept = INVALID_SOCKET;
  std::thread first([&] { serve_first(listener, kept); });
  const std::unique_ptr<HttpTransport> transport = make_socket_transport();
  const std::optional<HttpResponse> polled =
      transport->request("GET", listener.url(), "tok", nullptr);
  first.join();
  ASSERT_TRUE(polled);
  EXPECT_EQ(polled->status, 200);

  // The service stops reading: a body larger than every buffer on the way stalls the send
  // until it times out. The service may have most of it, so it is not asked again.
  const std::string body(32 * 1024 * 1024, ' ');
  EXPECT_FALSE(transport->request("POST", listener.url(), "tok", &body));
  EXPECT_FALSE(listener.waiting()) << "the request went again on a new connection";
  closesocket(kept);
}

// The kept connection is closed after the request arrived, before any answer: the service may
// have acted on it. Only a request that reads goes again, on a new connection.
TEST(SocketTransport, AClosedConnectionIsAskedAgainOnlyForAReadingRequest) {
  struct Case {
    const char* method;
    bool sent_again;
  };
  for (const Case c : {Case{"GET", true}, Case{"POST", false}, Case{"DELETE", false}}) {
    SCOPED_TRACE(c.method);
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    SOCKET kept = INVALID_SOCKET;
    std::thread first([&] {
      serve_first(listener, kept);
      if (kept != INVALID_SOCKET && read_request(kept)) closesocket(kept);
    });
    const std::unique_ptr<HttpTransport> transport = make_socket_transport();
    ASSERT_TRUE(transport->request("GET", listener.url(), "tok", nullptr));
    std::thread again;
    if (c.sent_again) {
      again = std::thread([&] {
        const SOCKET s = listener.take();
        if (s != INVALID_SOCKET && read_request(s)) answer(s);
        closesocket(s);
      });
    }
    const std::string body = "{}";
    const std::optional<HttpResponse> second = transport->request(
        c.method, listener.url(), "tok", std::string(c.method) == "POST" ? &body : nullptr);
    if (again.joinable()) again.join();
    first.join();
    EXPECT_EQ(second.has_value(), c.sent_again);
    EXPECT_FALSE(listener.waiting());
  }
}

// Names are never looked up, not even one that would lead to the listener.
TEST(SocketTransport, OnlyAddressLiteralsAreConnectedTo) {
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  const std::unique_ptr<HttpTransport> transport = make_socket_transport();
  EXPECT_FALSE(transport->request("GET", listener.url("localhost"), "tok", nullptr));
  EXPECT_FALSE(listener.waiting());
}

}  // namespace
}  // namespace kestrane
