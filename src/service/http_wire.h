#pragma once
// HTTP/1.1 as it crosses the socket to the service's loopback API: the request the client
// writes, and the answer read piece by piece as it arrives, within a deadline. Portable; the
// socket transport (http_transport_win32.cpp) owns the connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane {

// A URL the client builds: "http://" host ":" port path, the host a name, an IPv4 address or
// a bracketed IPv6 literal ("[::1]"), the port 1-65535, the path starting with '/'.
struct HttpTarget {
  std::string host;  // without brackets: what the resolver takes
  uint16_t port = 0;
  std::string host_header;  // "127.0.0.1:9993", "[::1]:9993"
  std::string path;
};
std::optional<HttpTarget> parse_http_url(std::string_view url);

// A header value must not be able to start another header line.
bool safe_header_value(std::string_view value);

// The request's bytes: request line, Host, User-Agent, the auth header with `token`,
// Content-Length and the body when there is one (nullptr: none). The connection stays open
// for the next request (HTTP/1.1's default). `method`, `path` and `token` must be safe:
// the transport checks them first.
std::string format_http_request(std::string_view method, const HttpTarget& target,
                                std::string_view auth_header, std::string_view token,
                                const std::string* body);

// Reads one answer. Up to kMaxInterimAnswers interim 1xx answers are skipped; the heads of
// all of them, the final head and the trailers share kMaxHeadBytes. The body is delimited by
// Content-Length, by chunked transfer coding, or by the end of the connection. A body over
// `max_body` bytes ends the answer there with the body emptied and the connection not
// reusable (the rest is never read).
class HttpAnswerReader {
 public:
  static constexpr size_t kMaxHeadBytes = 64 * 1024;
  static constexpr int kMaxInterimAnswers = 4;

  enum class State { NeedMore, Done, Malformed };

  HttpAnswerReader(bool head_request, size_t max_body);

  // Takes the next bytes from the connection. Returns Done once the answer is complete
  // (bytes after its end are not taken: see consumed()), Malformed when it cannot be HTTP.
  State feed(std::string_view bytes);
  // The other side closed the connection: completes a body that runs to the end of the
  // connection; anything else unfinished is Malformed.
  State end_of_stream();

  State state() const { return state_; }
  // Bytes of the last feed() taken into the answer.
  size_t consumed() const { return consumed_; }
  // Whether any byte of an answer has arrived (a kept connection that fails before any
  // did was most likely closed by the other side while idle).
  bool started() const { return started_; }
  int status() const { return status_; }
  // Complete answer's body; empty when it was longer than max_body.
  std::string& body() { return body_; }
  // After Done: whether the connection may carry the next request.
  bool keep_alive() const { return keep_alive_; }

 private:
  enum class Part {
    StatusLine,
    Headers,
    FixedBody,
    ChunkSize,
    ChunkData,
    ChunkDataEnd,
    Trailers,
    BodyToEnd,
    Finished
  };

  bool line(std::string_view text);  // one complete line of the head, chunk sizes or trailers
  bool status_line(std::string_view text);
  bool header(std::string_view text);
  bool end_of_head();
  void take_body(std::string_view bytes);
  void finish();

  bool head_request_;
  size_t max_body_;
  State state_ = State::NeedMore;
  Part part_ = Part::StatusLine;
  size_t consumed_ = 0;
  bool started_ = false;
  std::string pending_;    // an unfinished line
  size_t head_bytes_ = 0;  // of every head and the trailers
  int interim_answers_ = 0;
  int status_ = 0;
  bool http_10_ = false;
  bool connection_close_ = false;
  bool connection_keep_alive_ = false;
  bool chunked_ = false;
  std::optional<uint64_t> content_length_;
  uint64_t remaining_ = 0;  // of the fixed body or the current chunk
  bool too_long_ = false;
  std::string body_;
  bool keep_alive_ = false;
};

// The connection an answer is read from, as read_answer() sees it: the socket transport's,
// or a test's bytes and clock.
class AnswerSource {
 public:
  using Clock = std::chrono::steady_clock;
  // receive(): some bytes (> 0), 0 at the end of the stream, or one of these.
  static constexpr int kBroken = -1;
  static constexpr int kNothingInTime = -2;

  virtual ~AnswerSource() = default;
  // Up to `size` bytes, waiting at most `wait` for the first of them.
  virtual int receive(char* buffer, int size, Clock::duration wait) = 0;
  virtual Clock::time_point now() const { return Clock::now(); }
};

struct AnswerRead {
  bool answered = false;  // the reader is Done
  // The connection may carry the next request: the answer kept it, and nothing came after
  // the answer (which would mean the other side is not speaking HTTP as asked).
  bool reusable = false;
  // The connection broke or ended before any byte of an answer: on a kept connection, most
  // likely closed by the other side while idle.
  bool closed_before_answer = false;
};

// Feeds `reader` from `source` until the answer is complete, malformed, or out of time: the
// whole answer by `deadline` (checked on every pass, so an answer that never ends is given up
// however fast its bytes come), each wait for data at most `wait`.
AnswerRead read_answer(HttpAnswerReader& reader, AnswerSource& source,
                       AnswerSource::Clock::time_point deadline,
                       AnswerSource::Clock::duration wait);

}  // namespace kestrane
