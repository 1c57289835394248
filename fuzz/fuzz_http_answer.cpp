// The loopback API's answers as HttpAnswerReader reads them off the socket. Whatever the bytes
// and however the connection cuts them: every feed takes at most what it was given (all of
// it while more is needed), a finished reader never changes again, the body stays within
// max_body, and the outcome is the same as when the bytes arrive in one piece. Answers built
// here from the input (a Content-Length body, a chunked body) must read back exactly.
//
// Input: byte 0 chooses the mode (bits 0-1: raw bytes, Content-Length answer, chunked
// answer), bit 2 (raw: a HEAD request; Content-Length: an interim answer first; chunked:
// trailers) and max_body (bits 3-4); byte 1 % 8 is the count of the bytes after
// it that give the piece sizes (cycled; 0 is an empty feed; none: one piece); the rest is the
// answer, or the body of a built one.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "service/http_wire.h"

using namespace kestrane;
using State = HttpAnswerReader::State;

namespace {

// The start of a pipelined next answer after a built one: never taken into it.
constexpr std::string_view kNext = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

struct Outcome {
  State state = State::NeedMore;
  int status = 0;
  std::string body;
  bool keep_alive = false;
  size_t taken = 0;
};

Outcome read(std::string_view bytes, const std::vector<size_t>& sizes, bool head_request,
             size_t max_body) {
  HttpAnswerReader reader(head_request, max_body);
  Outcome out;
  bool fed_a_byte = false;
  size_t at = 0;
  for (size_t i = 0; at < bytes.size() && reader.state() == State::NeedMore; ++i) {
    const std::string_view piece = bytes.substr(at, sizes[i % sizes.size()]);
    const State state = reader.feed(piece);
    fuzz::require(state == reader.state(), "feed() returned another state than state()");
    fuzz::require(reader.consumed() <= piece.size(), "took more than the feed");
    fuzz::require(state != State::NeedMore || reader.consumed() == piece.size(),
                  "left bytes of a feed while needing more");
    fuzz::require(reader.body().size() <= max_body, "body over max_body");
    fed_a_byte = fed_a_byte || !piece.empty();
    fuzz::require(reader.started() == fed_a_byte, "started() disagrees with the bytes fed");
    out.taken += reader.consumed();
    at += piece.size();
  }
  reader.end_of_stream();
  fuzz::require(reader.state() != State::NeedMore, "still waiting after the end of the stream");

  out.state = reader.state();
  out.status = reader.status();
  out.body = reader.body();
  out.keep_alive = reader.keep_alive();
  fuzz::require(out.body.size() <= max_body, "body over max_body");
  if (out.state == State::Done) {
    fuzz::require(out.status >= 200 && out.status <= 999, "final answer with a non-final status");
    fuzz::require(!head_request || out.body.empty(), "HEAD answer with a body");
    fuzz::require(out.body.size() <= out.taken, "body longer than the bytes taken");
  }

  // Finished: later bytes and another end change nothing.
  const State final_state = reader.state();
  fuzz::require(reader.feed("HTTP/1.1 500 Other\r\nContent-Length: 1\r\n\r\nx") == final_state &&
                    reader.consumed() == 0,
                "a finished reader took more bytes");
  fuzz::require(reader.end_of_stream() == final_state && reader.status() == out.status &&
                    reader.body() == out.body && reader.keep_alive() == out.keep_alive,
                "a finished reader changed");
  return out;
}

// The answer read in the input's pieces agrees with the same bytes in one piece.
Outcome read_both_ways(std::string_view bytes, const std::vector<size_t>& sizes, bool head_request,
                       size_t max_body) {
  const Outcome pieces = read(bytes, sizes, head_request, max_body);
  const Outcome whole = read(bytes, {bytes.size()}, head_request, max_body);
  fuzz::require(pieces.state == whole.state, "state depends on how the bytes are cut");
  if (whole.state == State::Done) {
    fuzz::require(pieces.status == whole.status && pieces.body == whole.body &&
                      pieces.keep_alive == whole.keep_alive,
                  "answer depends on how the bytes are cut");
    fuzz::require(!whole.keep_alive || pieces.taken == whole.taken,
                  "end of a kept answer depends on how the bytes are cut");
  }
  return whole;
}

std::string hex(size_t value, bool upper) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), (upper ? kUpper : kLower)[value % 16]);
    value /= 16;
  } while (value != 0);
  return out;
}

// An answer that must read back as `payload`, exactly up to its own end.
void check_built(const std::string& answer, std::string_view payload,
                 const std::vector<size_t>& sizes, size_t max_body) {
  const std::string bytes = answer + std::string(kNext);
  const Outcome r = read_both_ways(bytes, sizes, false, max_body);
  fuzz::require(r.state == State::Done && r.status == 200, "built answer not read");
  if (payload.size() <= max_body) {
    fuzz::require(r.body == payload, "built answer's body read wrong");
    fuzz::require(r.keep_alive, "built answer closes the connection");
    fuzz::require(r.taken == answer.size(), "built answer's end read wrong");
  } else {
    fuzz::require(r.body.empty() && !r.keep_alive, "body over max_body kept");
    fuzz::require(r.taken <= answer.size(), "read past a body over max_body");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t options = data[0];
  static constexpr size_t kMaxBodies[] = {0, 7, 64, 1 << 20};
  const size_t max_body = kMaxBodies[(options >> 3) & 3];
  const size_t count = std::min<size_t>(data[1] % 8, size - 2);
  std::vector<size_t> sizes(data + 2, data + 2 + count);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2 + count, size - 2 - count);
  if (sizes.empty()) sizes.push_back(rest.size() + kNext.size());
  if (std::all_of(sizes.begin(), sizes.end(), [](size_t n) { return n == 0; })) {
    sizes.push_back(1);  // empty feeds, but the bytes still arrive
  }

  switch (options & 3) {
    case 1: {
      // An interim answer's headers must not carry over into the final one.
      const std::string interim =
          (options & 4) != 0
              ? "HTTP/1.1 100 Continue\r\nContent-Length: 3\r\nConnection: close\r\n\r\n"
              : "";
      check_built(interim + "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(rest.size()) +
                      "\r\n\r\n" + std::string(rest),
                  rest, sizes, max_body);
      break;
    }
    case 2: {
      // Chunk sizes from the piece sizes, extensions on every other chunk.
      std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
      size_t at = 0;
      for (size_t i = 0; at < rest.size(); ++i) {
        const size_t length = std::min<size_t>(sizes[i % sizes.size()] % 32 + 1, rest.size() - at);
        answer += hex(length, i % 2 != 0) + (i % 2 != 0 ? ";ext=\"a;b\"\r\n" : "\r\n");
        answer.append(rest.substr(at, length)).append("\r\n");
        at += length;
      }
      answer += (options & 4) != 0 ? "0\r\nX-Trailer: 1\r\n\r\n" : "0\r\n\r\n";
      check_built(answer, rest, sizes, max_body);
      break;
    }
    default: read_both_ways(rest, sizes, (options & 4) != 0, max_body); break;
  }
  return 0;
}
