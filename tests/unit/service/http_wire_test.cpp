// The HTTP the client speaks to the loopback API: URLs, the request bytes, and the answer
// read however the connection happens to cut it.

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "service/http_wire.h"

namespace kestrane {
namespace {

using State = HttpAnswerReader::State;

// --- URLs and request bytes ---------------------------------------------------------------

TEST(HttpWire, UrlsTheClientBuildsAreSplitForTheResolverAndTheHostHeader) {
  // `host` is what the resolver gets, without brackets, while `host_header` keeps the brackets and
  // the port.
  struct Case {
    const char* url;
    const char* host;
    uint16_t port;
    const char* host_header;
    const char* path;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9993/status", "127.0.0.1", 9993, "127.0.0.1:9993", "/status"},
      {"http://localhost:1/", "localhost", 1, "localhost:1", "/"},
      {"http://[::1]:65535/network/8056c2e21c000001?x=1", "::1", 65535, "[::1]:65535",
       "/network/8056c2e21c000001?x=1"},
      {"http://[::ffff:127.0.0.1]:9993/peer", "::ffff:127.0.0.1", 9993, "[::ffff:127.0.0.1]:9993",
       "/peer"},
      {"http://127.0.0.1:9993/a:80/b", "127.0.0.1", 9993, "127.0.0.1:9993", "/a:80/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::optional<HttpTarget> target = parse_http_url(c.url);
    // An ASSERT, since the checks below dereference the target.
    ASSERT_TRUE(target);
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->port, c.port);
    EXPECT_EQ(target->host_header, c.host_header);
    EXPECT_EQ(target->path, c.path);
  }
}

TEST(HttpWire, UrlsOutsideTheFormAreRefused) {
  // The port rules are stricter than those of parse_port: a plus sign, a zero port and more than
  // five digits are all refused, so "009993" fails although its value would fit. A path is
  // required too, which is why a URL ending after the port, or going straight on to "?x=1", is
  // refused.
  const char* const urls[] = {
      "https://127.0.0.1:9993/status",
      "ftp://127.0.0.1:21/",
      "127.0.0.1:9993/status",
      "http://127.0.0.1/status",  // no port
      "http://127.0.0.1/a:80/b",  // no port: the colon is the path's
      "http://127.0.0.1:/status",
      "http://127.0.0.1:0/status",
      "http://127.0.0.1:65536/status",
      "http://127.0.0.1:99999/status",
      "http://127.0.0.1:9a93/status",
      "http://127.0.0.1:+993/status",
      "http://127.0.0.1:009993/status",  // six digits
      "http://[]:9993/status",
      "http://[::1:9993/status",
      "http://[::1]9993/status",
      "http://::1:9993/status",
      "http://:9993/status",
      "http://127.0.0.1:9993",
      "http://127.0.0.1:9993?x=1",
      "http://a\r\nX-Injected:1/",  // a host that would start another header line
  };
  for (const char* url : urls) {
    // PrintToString escapes the CR and LF in the last URL, so a failure message stays readable.
    EXPECT_FALSE(parse_http_url(url)) << testing::PrintToString(std::string(url));
  }
}

TEST(HttpWire, HeaderValuesWithControlCharactersAreRefused) {
  std::string printable;
  // Covers 0x20 to 0x7E, the printable ASCII range; 0x7F is a control character and appears among
  // the refused values below.
  for (char c = 0x20; c < 0x7F; ++c) printable += c;
  // An empty value passes, and so do bytes above 0x7F, which the UTF-8 text is made of.
  for (const std::string& value : {std::string(), printable, std::string("令牌-токен-ü")}) {
    EXPECT_TRUE(safe_header_value(value)) << value;
  }
  // CR or LF would end the header line and let the rest of the value pass for another header. The
  // explicit length 3 keeps the NUL and the "b" after it in the string; without it the string
  // would stop at "a".
  for (const std::string& value :
       {std::string("a\rb"), std::string("a\nb"), std::string("tok\r\nX-Other: 1"),
        std::string("a\0b", 3), std::string("a\x7f"), std::string("\x01")}) {
    EXPECT_FALSE(safe_header_value(value)) << testing::PrintToString(value);
  }
}

TEST(HttpWire, RequestBytes) {
  struct Case {
    const char* method;
    const char* url;
    // nullopt sends no Content-Length line, whereas an empty string is a body and sends
    // "Content-Length: 0".
    std::optional<std::string> body;
    std::string bytes;
  };
  // The JSON body has seven characters but nine bytes: six are ASCII and the Chinese character
  // takes three in UTF-8.
  const Case cases[] = {
      {"GET", "http://127.0.0.1:9993/status", std::nullopt,
       "GET /status HTTP/1.1\r\n"
       "Host: 127.0.0.1:9993\r\n"
       "User-Agent: Kestrane\r\n"
       "X-QV1-Auth: tok\r\n"
       "\r\n"},
      // The length counts bytes, not characters.
      {"POST", "http://[::1]:9993/network/8056c2e21c000001", std::string(R"({"名":1})"),
       "POST /network/8056c2e21c000001 HTTP/1.1\r\n"
       "Host: [::1]:9993\r\n"
       "User-Agent: Kestrane\r\n"
       "X-QV1-Auth: tok\r\n"
       "Content-Length: 9\r\n"
       "\r\n"
       R"({"名":1})"},
      {"POST", "http://127.0.0.1:9993/network/8056c2e21c000001", std::string(),
       "POST /network/8056c2e21c000001 HTTP/1.1\r\n"
       "Host: 127.0.0.1:9993\r\n"
       "User-Agent: Kestrane\r\n"
       "X-QV1-Auth: tok\r\n"
       "Content-Length: 0\r\n"
       "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.url);
    const std::optional<HttpTarget> target = parse_http_url(c.url);
    ASSERT_TRUE(target);
    // The body goes in by pointer, and null stands for a request without one.
    EXPECT_EQ(
        format_http_request(c.method, *target, "X-QV1-Auth", "tok", c.body ? &*c.body : nullptr),
        c.bytes);
  }
}

// --- Reading answers ----------------------------------------------------------------------

struct Options {
  // The reader has to be told of a HEAD request, because the answer's own bytes may announce a
  // body that never comes.
  bool head_request = false;
  size_t max_body = 1 << 20;
  bool close = false;  // end_of_stream() after the last byte
};

struct Outcome {
  State before_close = State::NeedMore;  // after the last feed
  State state = State::NeedMore;
  int status = 0;
  std::string body;
  bool keep_alive = false;
  size_t taken = 0;  // bytes consumed over all feeds
};

// Feeds `bytes` in pieces of the given sizes (cycled), stopping once the answer is complete;
// checks what every feed must hold on the way.
Outcome read_in_pieces(std::string_view bytes, const std::vector<size_t>& sizes,
                       const Options& options) {
  HttpAnswerReader reader(options.head_request, options.max_body);
  Outcome out;
  size_t at = 0;
  // Stops at the first state other than NeedMore, so bytes behind a finished answer are left
  // unfed. An empty piece moves nothing forward; the loop still ends because a list of sizes for
  // non-empty input always holds one above zero.
  for (size_t i = 0; at < bytes.size() && reader.state() == State::NeedMore; ++i) {
    // substr cuts the last piece to what is left, so the sizes may add up to more than the input.
    const std::string_view piece = bytes.substr(at, sizes[i % sizes.size()]);
    const State state = reader.feed(piece);
    EXPECT_EQ(state, reader.state());
    EXPECT_LE(reader.consumed(), piece.size());
    if (state == State::NeedMore) {
      // An unfinished reader must have taken the whole piece. The loop moves on by the full piece
      // size, so anything left untaken would be lost.
      EXPECT_EQ(reader.consumed(), piece.size());
    }
    // consumed() counts the latest feed alone, hence the running sum.
    out.taken += reader.consumed();
    at += piece.size();
  }
  out.before_close = reader.state();
  // Called even when the answer is already complete, where it must change nothing.
  if (options.close) reader.end_of_stream();
  out.state = reader.state();
  out.status = reader.status();
  out.body = reader.body();
  out.keep_alive = reader.keep_alive();
  return out;
}

// The ways a connection cuts an answer: whole, a byte at a time, and pieces of 0-9 bytes
// drawn with fixed seeds.
std::vector<std::pair<std::string, std::vector<size_t>>> splits(size_t total) {
  // "whole" hands over everything in one feed, and the single size 1 is cycled to give one byte
  // per feed.
  std::vector<std::pair<std::string, std::vector<size_t>>> out = {{"whole", {total}},
                                                                  {"bytes", {1}}};
  for (const unsigned seed : {1u, 2u, 3u}) {
    // The standard fixes the output of mt19937 for a given seed, and taking % 10 avoids
    // library-dependent distributions, so a failing split can be repeated anywhere.
    std::mt19937 random(seed);
    std::vector<size_t> sizes;
    // Sizes are drawn until they cover the input, so these lists are never cycled; the last piece
    // may overshoot and is clipped by the feeding loop.
    size_t sum = 0;
    while (sum < total) sum += sizes.emplace_back(random() % 10);
    out.emplace_back("seed " + std::to_string(seed), sizes);
  }
  return out;
}

// Reads `bytes` in every split and expects the same outcome from each; returns it.
Outcome read_every_way(std::string_view bytes, const Options& options = {}) {
  const auto all = splits(bytes.size());
  // The unsplit reading is the reference that the other splits are compared with.
  const Outcome first = read_in_pieces(bytes, all[0].second, options);
  for (size_t i = 1; i < all.size(); ++i) {
    SCOPED_TRACE("split: " + all[i].first);
    const Outcome other = read_in_pieces(bytes, all[i].second, options);
    EXPECT_EQ(other.before_close, first.before_close);
    EXPECT_EQ(other.state, first.state);
    // Malformed or unfinished answers are compared by state only; their status, body and byte
    // count aren't expected to agree between splits.
    if (first.state == State::Done) {
      EXPECT_EQ(other.status, first.status);
      EXPECT_EQ(other.body, first.body);
      EXPECT_EQ(other.keep_alive, first.keep_alive);
      // Where the answer ends matters once the connection carries the next one.
      if (first.keep_alive) {
        EXPECT_EQ(other.taken, first.taken);
      }
    }
  }
  return first;
}

// The start of a pipelined next answer: never taken into the one before it.
constexpr std::string_view kNextAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";

TEST(HttpAnswerReader, CompleteAnswersInEverySplitStopAtTheirEnd) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    std::string body;
    bool head_request = false;
  };
  // In the chunked case the sizes 5, A (10) and 001 (1) add up to the 16 bytes of the body, and
  // the ";" inside the quoted extension must not confuse the size line. "1a" is 26, the length of
  // the alphabet. In the case whose body looks like a head, 19 is 15 for the status line plus two
  // CRLFs. An interim answer's length, "Connection: close" and chunked coding must all be
  // forgotten before the final head is read.
  const Case cases[] = {
      {"Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
      {"empty Content-Length body", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404, ""},
      {"body that looks like a head",
       "HTTP/1.1 200 OK\r\nContent-Length: 19\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", 200,
       "HTTP/1.1 200 OK\r\n\r\n"},
      {"names in any case, a repeated equal length, no reason, an empty value",
       "HTTP/1.1 201 \r\ncontent-LENGTH: 3\r\nContent-Length:3\r\nX-Empty:\r\n\r\nabc", 201, "abc"},
      {"chunked with extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;name=value\r\nhello\r\n"
       "A ; q=\"x;y\"\r\n, world!!!\r\n"
       "001\r\n\n\r\n"
       "0\r\nX-Trailer: 1\r\nX-Other: 2\r\n\r\n",
       200, "hello, world!!!\n"},
      {"chunked, no chunk, coding named in any case",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n0\r\n\r\n", 200, ""},
      {"chunk sizes in lower case hex",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
       200, "abcdefghijklmnopqrstuvwxyz"},
      {"HEAD answer with a length has no body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n",
       200, "", true},
      {"HEAD answer with chunked coding has no body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 200, "", true},
      {"204 with a length has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", 204,
       ""},
      {"304 with a length has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n",
       304, ""},
      {"100 Continue skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
      {"interim answers' headers are not the final answer's",
       "HTTP/1.1 100 Continue\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"
       "HTTP/1.1 102 Processing\r\nTransfer-Encoding: chunked\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       200, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The next answer follows directly, so a reader that runs past the end shows up in `taken` or
    // in the body.
    const Outcome r =
        read_every_way(c.bytes + std::string(kNextAnswer), {.head_request = c.head_request});
    EXPECT_EQ(r.state, State::Done);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_TRUE(r.keep_alive);
    // Exactly this answer's bytes are taken. For HEAD, 204 and 304 that means stopping at the
    // blank line despite the announced length.
    EXPECT_EQ(r.taken, c.bytes.size());
  }
}

TEST(HttpAnswerReader, BodyWithoutLengthEndsOnlyWithTheConnection) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string body;
  };
  // With neither a length nor chunked coding, "0\r\n\r\n" is ordinary body text and ends nothing.
  // Asking for keep-alive doesn't help either: closing is the only mark of the end, so the
  // connection can't be used again.
  const Case cases[] = {
      {"HTTP/1.1", "HTTP/1.1 200 OK\r\n\r\nabc\r\n\r\n0\r\n\r\n", "abc\r\n\r\n0\r\n\r\n"},
      {"HTTP/1.0 asking to keep the connection",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nabc", "abc"},
      {"empty", "HTTP/1.1 500 Internal Server Error\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = read_every_way(c.bytes, {.close = true});
    // However many bytes have come, the reader can't know that the body is complete until the
    // stream ends.
    EXPECT_EQ(r.before_close, State::NeedMore);
    EXPECT_EQ(r.state, State::Done);
    EXPECT_EQ(r.body, c.body);
    EXPECT_FALSE(r.keep_alive);
  }
}

TEST(HttpAnswerReader, KeepAliveFollowsVersionAndConnectionHeader) {
  struct Case {
    const char* head;
    bool keep_alive;
  };
  // HTTP/1.1 keeps the connection unless told to close; HTTP/1.0 closes it unless asked to keep
  // it. The header is a comma-separated list whose entries are compared whole and without regard
  // to case: "Upgrade , CLOSE" closes, while "closed" and "keep-alives" match nothing. When both
  // options are listed, close wins.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n", true},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n", false},
      {"HTTP/1.1 200 OK\r\nconnection: Close\r\n", false},
      {"HTTP/1.1 200 OK\r\nCONNECTION:  Upgrade , CLOSE \r\n", false},
      {"HTTP/1.1 200 OK\r\nConnection: closed\r\n", true},
      {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n", true},
      {"HTTP/1.0 200 OK\r\n", false},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n", true},
      {"HTTP/1.0 200 OK\r\nconnection: Keep-Alive\r\n", true},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive, close\r\n", false},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alives\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    // The added length frames the body, so keep_alive depends on the version and the Connection
    // header alone.
    const Outcome r = read_every_way(std::string(c.head) + "Content-Length: 2\r\n\r\nok");
    EXPECT_EQ(r.state, State::Done);
    EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(r.keep_alive, c.keep_alive);
  }
  // A length beside chunked coding: the body is the chunks, and the connection is not
  // trusted with another request.
  const Outcome r = read_every_way(
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2\r\nok\r\n0\r\n\r\n");
  EXPECT_EQ(r.state, State::Done);
  // Had the length of 100 been followed, the reader would still be waiting and the body would hold
  // chunk framing.
  EXPECT_EQ(r.body, "ok");
  EXPECT_FALSE(r.keep_alive);
}

TEST(HttpAnswerReader, BodyOverTheLimitEndsTheAnswerEmptyAndTheConnection) {
  // Small enough for the cases to land exactly on the limit and one byte over it.
  constexpr size_t kLimit = 10;
  struct Case {
    const char* name;
    std::string bytes;
    bool close;
    std::string body;  // when within the limit
    bool too_long;
  };
  // Ten bytes pass and eleven don't, whether announced by a length, added up over chunks (5 + 6)
  // or simply received. A length over the limit ends the answer before any body arrives. The chunk
  // size of sixteen f's still fits in 64 bits, so it counts as too long rather than malformed.
  const Case cases[] = {
      {"length at the limit", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", false,
       "0123456789", false},
      {"length over the limit, body never sent", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n",
       false, "", true},
      {"length over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n0123456789a", false,
       "", true},
      {"chunks at the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n5\r\n56789\r\n0\r\n\r\n",
       false, "0123456789", false},
      {"chunks over the limit, the rest never sent",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n6\r\n56789a", false, "",
       true},
      {"one huge chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n"
       "0123456789a",
       false, "", true},
      {"to the end at the limit", "HTTP/1.1 200 OK\r\n\r\n0123456789", true, "0123456789", false},
      {"to the end over the limit, the connection still open", "HTTP/1.1 200 OK\r\n\r\n0123456789a",
       false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = read_every_way(c.bytes, {.max_body = kLimit, .close = c.close});
    // Too long is Done, not Malformed: the status is still reported, with an empty body.
    EXPECT_EQ(r.state, State::Done);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    // After a body over the limit the rest of it may still be on its way, so the connection can't
    // carry another answer.
    EXPECT_EQ(r.keep_alive, !c.too_long && !c.close);
  }
}

TEST(HttpAnswerReader, MalformedAnswers) {
  struct Case {
    const char* name;
    std::string bytes;
    bool close = false;  // the connection ends after the bytes
  };
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 18446744073709551616 is 2 to the power of 64, and so is the hex size 10000000000000000: both
  // are one more than 64 bits can hold. Repeated lengths are refused here because they differ;
  // equal ones are accepted in the test of complete answers. The cases marked true are valid
  // beginnings that become malformed only because the connection ends there.
  const Case cases[] = {
      {"garbage status line", "garbage\r\n\r\n"},
      {"other protocol", "HTTP/2 200 OK\r\n\r\n"},
      {"two-digit status", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n"},
      {"four-digit status", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n"},
      {"status with a letter", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n"},
      {"status below 100", "HTTP/1.1 099 Low\r\nContent-Length: 0\r\n\r\n"},
      {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n"},
      {"header without colon", "HTTP/1.1 200 OK\r\nContent-Length 5\r\n\r\nhello"},
      {"space before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\nhello"},
      {"folded header line", "HTTP/1.1 200 OK\r\nX-A: a\r\n b\r\nContent-Length: 0\r\n\r\n"},
      {"conflicting lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"},
      {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello"},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"},
      {"length over 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n"},
      {"coding other than chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxx"},
      {"chunk size not hex", chunked + "zz\r\nhello\r\n0\r\n\r\n"},
      {"chunk size empty", chunked + "\r\nhello\r\n0\r\n\r\n"},
      {"chunk size over 64 bits", chunked + "10000000000000000\r\nhello\r\n0\r\n\r\n"},
      {"no CRLF after chunk data", chunked + "5\r\nhelloXY\r\n0\r\n\r\n"},
      // Lines after the head are held to a few KiB each.
      {"chunk size line that never ends", chunked + "5;" + std::string(8 * 1024, 'x')},
      {"trailer that never ends",
       chunked + "5\r\nhello\r\n0\r\nX-Trailer: " + std::string(8 * 1024, 'x')},
      {"closed with nothing", "", true},
      {"closed in the status line", "HTTP/1.1 200", true},
      {"closed in the head", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", true},
      {"closed in a Content-Length body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", true},
      {"closed in a chunk", chunked + "5\r\nhel", true},
      {"closed between chunks", chunked + "5\r\nhello\r\n", true},
      {"closed in the trailers", chunked + "5\r\nhello\r\n0\r\nX-Trailer: 1\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Splitting matters here as well: an error must be found even when the offending bytes arrive
    // in separate feeds.
    const Outcome r = read_every_way(c.bytes, {.close = c.close});
    EXPECT_EQ(r.state, State::Malformed);
    // Seen as soon as the bytes show it, not left waiting for the connection to end.
    if (!c.close) {
      // Cases that close are left out, since their bytes alone show nothing wrong.
      EXPECT_EQ(r.before_close, State::Malformed);
    }
  }
}

TEST(HttpAnswerReader, HeadMustEndWithinTheLimit) {
  constexpr size_t kHeadLimit = 64 * 1024;
  const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-Pad: ";

  // The 4 is the closing "\r\n\r\n", which counts towards the limit: start, padding and end
  // together make exactly 65536 bytes.
  std::string at_limit = start + std::string(kHeadLimit - start.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(at_limit.size(), kHeadLimit);
  EXPECT_EQ(read_every_way(at_limit).state, State::Done);

  // Without its end the head is refused as soon as it passes the limit.
  const std::string endless_line = start + std::string(kHeadLimit + 1 - start.size(), 'a');
  const Outcome line = read_every_way(endless_line);
  EXPECT_EQ(line.state, State::Malformed);

  // Built from short complete lines, so it is the total size of the head that must be limited, not
  // just the length of a line.
  std::string endless_headers = "HTTP/1.1 200 OK\r\n";
  while (endless_headers.size() <= kHeadLimit + 8) endless_headers += "X-A: b\r\n";
  EXPECT_EQ(read_every_way(endless_headers).state, State::Malformed);

  // Interim heads take from the same budget: each within it, together over it.
  const std::string interim =
      "HTTP/1.1 100 Continue\r\nX-Pad: " + std::string(kHeadLimit / 2, 'a') + "\r\n\r\n";
  // One interim head is 32802 bytes, which leaves ample room for the final head.
  EXPECT_EQ(read_every_way(interim + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n").state,
            State::Done);
  // Two interim heads make 65604 bytes, over the 65536 allowed before the final head even starts.
  EXPECT_EQ(
      read_every_way(interim + interim + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n").state,
      State::Malformed);
}

// A length is only a claim: what is set aside for the body before it comes stays small.
TEST(HttpAnswerReader, ClaimedLengthReservesAtMost64KiB) {
  // The body limit of 10485760 is above the claimed 10000000, so the answer isn't cut short as too
  // long and the claim really reaches the allocation.
  HttpAnswerReader reader(false, 10 * 1024 * 1024);
  ASSERT_EQ(reader.feed("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\nab"), State::NeedMore);
  // Two body bytes have arrived by now; the buffer may grow later with what is received, not with
  // what was promised.
  EXPECT_LE(reader.body().capacity(), 64u * 1024);
}

TEST(HttpAnswerReader, FinishedAnswerTakesNothingMore) {
  HttpAnswerReader done(false, 100);
  ASSERT_EQ(done.feed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), State::Done);
  // A second answer with another status and "Connection: close" must leave the finished one
  // untouched, as the getters below confirm.
  EXPECT_EQ(done.feed("HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\n"), State::Done);
  // Zero tells the caller that all these bytes still belong to whatever comes next.
  EXPECT_EQ(done.consumed(), 0u);
  EXPECT_EQ(done.end_of_stream(), State::Done);
  EXPECT_EQ(done.status(), 200);
  EXPECT_EQ(done.body(), "ok");
  EXPECT_TRUE(done.keep_alive());

  HttpAnswerReader broken(false, 100);
  ASSERT_EQ(broken.feed("garbage\r\n"), State::Malformed);
  // Malformed is final as well: a perfectly good answer afterwards doesn't revive the reader.
  EXPECT_EQ(broken.feed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), State::Malformed);
  EXPECT_EQ(broken.consumed(), 0u);
  EXPECT_EQ(broken.end_of_stream(), State::Malformed);
}

// A kept connection the service closed while idle shows no byte of an answer.
TEST(HttpAnswerReader, StartedOnlyOnceAByteArrives) {
  HttpAnswerReader idle(false, 100);
  EXPECT_FALSE(idle.started());
  // An empty feed is not a byte, so started() stays false.
  EXPECT_EQ(idle.feed(""), State::NeedMore);
  EXPECT_FALSE(idle.started());
  // The state is Malformed here and for the answer cut after "H" below, so started() is what tells
  // a connection closed while idle from a broken answer.
  EXPECT_EQ(idle.end_of_stream(), State::Malformed);
  EXPECT_FALSE(idle.started());

  HttpAnswerReader cut(false, 100);
  EXPECT_EQ(cut.feed("H"), State::NeedMore);
  EXPECT_TRUE(cut.started());
  EXPECT_EQ(cut.end_of_stream(), State::Malformed);
  EXPECT_TRUE(cut.started());
}

// --- The read loop: answers that never end, and how a connection ends a read ----------------

using Clock = AnswerSource::Clock;
using std::chrono::milliseconds;
constexpr auto kDeadline = std::chrono::seconds(5);
// Handed on as the wait for a receive. Both fake sources ignore it and return at once, moving just
// their own clocks, so these tests don't really wait.
constexpr auto kWait = std::chrono::seconds(3);

// A service that sends `start`, then `unit` over and over, as fast as it is read. Each
// receive fills the buffer and moves a clock of its own on by kPass; after kGiveUp on that
// clock the service closes the connection, so a loop that never gives up still ends.
class FloodSource : public AnswerSource {
 public:
  static constexpr auto kPass = milliseconds(100);
  // Far beyond the 5 second deadline: at kPass per receive the service closes after 600 receives,
  // while a loop that keeps the deadline makes at most about 50.
  static constexpr auto kGiveUp = std::chrono::seconds(60);

  FloodSource(std::string start, std::string unit)
      : start_(std::move(start)), unit_(std::move(unit)) {}

  int receive(char* buffer, int size, Clock::duration) override {
    // Zero is the end of the stream, as it is from a socket.
    if (now_ - kEpoch >= kGiveUp) return 0;
    now_ += kPass;
    for (int i = 0; i < size; ++i) buffer[i] = next();
    return size;
  }
  Clock::time_point now() const override { return now_; }

  static inline const Clock::time_point kEpoch{std::chrono::hours(1)};

 private:
  char next() {
    if (at_ < start_.size()) return start_[at_++];
    // The position runs on from one receive to the next, so a unit cut off by the end of a buffer
    // continues in the following one.
    const char c = unit_[(at_ - start_.size()) % unit_.size()];
    ++at_;
    return c;
  }

  std::string start_;
  std::string unit_;
  size_t at_ = 0;
  Clock::time_point now_ = kEpoch;
};

TEST(ReadAnswer, AnswersThatNeverEndAreGivenUpWithinTheDeadline) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  constexpr std::string_view kInterim = "HTTP/1.1 100 Continue\r\n\r\n";
  struct Case {
    const char* name;
    std::string start;
    std::string unit;
    // The reader on its own refuses the answer after at most this many bytes (0: never;
    // then only the deadline ends it).
    size_t refused_within;
  };
  // The interim bound allows the permitted number of 1xx heads plus the one that goes over it. In
  // the last case a unit is 8196 bytes long and yields a single body byte, so neither the line
  // limit nor the 10 MiB body limit is reached within the deadline.
  const Case cases[] = {
      {"endless 1xx heads", "", std::string(kInterim),
       (HttpAnswerReader::kMaxInterimAnswers + 1) * kInterim.size()},
      {"endless trailers", chunked + "1\r\nx\r\n0\r\n", "X-Trailer: y\r\n",
       HttpAnswerReader::kMaxHeadBytes},
      // Each chunk-size line is within the line limit; only their number is not.
      {"one-byte chunks with 8 KiB extensions", chunked,
       "1;" + std::string(8 * 1024 - 3, 'e') + "\r\nx\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The reader alone, fed 1 MiB of the flood.
      FloodSource flood(c.start, c.unit);
      HttpAnswerReader reader(false, 10 * 1024 * 1024);
      // 1 MiB is well past the head limit, yet it holds fewer than 130 of the large chunk units.
      std::string bytes(1 << 20, '\0');
      flood.receive(bytes.data(), static_cast<int>(bytes.size()), kWait);
      size_t taken = 0;
      // Fed in 4 KiB pieces, so `taken` shows roughly how early the reader refused, not just that
      // it did.
      for (size_t at = 0; at < bytes.size() && reader.state() == State::NeedMore; at += 4096) {
        reader.feed(std::string_view(bytes).substr(at, 4096));
        taken += reader.consumed();
      }
      if (c.refused_within != 0) {
        EXPECT_EQ(reader.state(), State::Malformed);
        EXPECT_LE(taken, c.refused_within);
      } else {
        // Here the reader finds nothing to object to, which leaves the deadline in read_answer as
        // the only way out.
        EXPECT_EQ(reader.state(), State::NeedMore);
      }
    }
    // The read loop: whatever ends it, it ends by the deadline with no answer.
    FloodSource flood(c.start, c.unit);
    // A new reader, with a new flood, because the first pair has already used up part of its
    // answer.
    HttpAnswerReader reader(false, 10 * 1024 * 1024);
    const AnswerRead read = read_answer(reader, flood, FloodSource::kEpoch + kDeadline, kWait);
    EXPECT_FALSE(read.answered);
    EXPECT_FALSE(read.reusable);
    // Bytes did arrive, so this must not look like a kept connection that was closed while idle.
    EXPECT_FALSE(read.closed_before_answer);
    // Checked on the source's own clock, which moves 100 ms per receive; ending exactly at the
    // deadline is allowed.
    EXPECT_LE(flood.now() - FloodSource::kEpoch, kDeadline);
  }
}

// A connection that gives the listed receive results in turn, each a millisecond apart.
class ScriptedSource : public AnswerSource {
 public:
  struct Step {
    std::string bytes;
    int result = 0;  // when `bytes` is empty: 0 (end of stream), kBroken or kNothingInTime
  };
  explicit ScriptedSource(std::vector<Step> steps) : steps_(std::move(steps)) {}

  int receive(char* buffer, int size, Clock::duration) override {
    now_ += milliseconds(1);
    // A finished script reports silence rather than a close, so a loop that reads on too far isn't
    // helped to an end of stream.
    if (next_ == steps_.size()) return kNothingInTime;
    const Step& step = steps_[next_++];
    if (step.bytes.empty()) return step.result;
    // A step is delivered in a single receive, so it has to fit the caller's buffer; the copy
    // below relies on that.
    EXPECT_LE(step.bytes.size(), static_cast<size_t>(size));
    std::copy(step.bytes.begin(), step.bytes.end(), buffer);
    return static_cast<int>(step.bytes.size());
  }
  Clock::time_point now() const override { return now_; }

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
  Clock::time_point now_{};
};

TEST(ReadAnswer, HowTheConnectionEndsTheRead) {
  using Step = ScriptedSource::Step;
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool answered;
    bool reusable;
    bool closed_before_answer;
  };
  // Surplus bytes leave the answer valid but the connection unusable, because they would be taken
  // for the start of the next answer. closed_before_answer needs both an ended connection and no
  // byte received: a close and a break count alike, while nine bytes of a status line, or mere
  // silence, don't qualify.
  const Case cases[] = {
      {"an answer in pieces", {{ok.substr(0, 9)}, {ok.substr(9)}}, true, true, false},
      {"an answer closing the connection",
       {{"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"}},
       true,
       false,
       false},
      {"bytes after the answer", {{ok + "HTTP/1.1"}}, true, false, false},
      {"a body to the end of the stream",
       {{"HTTP/1.1 200 OK\r\n\r\nok"}, {"", 0}},
       true,
       false,
       false},
      {"closed before any byte", {{"", 0}}, false, false, true},
      {"broken before any byte", {{"", AnswerSource::kBroken}}, false, false, true},
      {"closed mid-answer", {{ok.substr(0, 9)}, {"", 0}}, false, false, false},
      {"broken mid-answer", {{ok.substr(0, 9)}, {"", AnswerSource::kBroken}}, false, false, false},
      {"nothing in time", {{"", AnswerSource::kNothingInTime}}, false, false, false},
      {"malformed", {{"garbage\r\n"}}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source(c.steps);
    HttpAnswerReader reader(false, 100);
    // The script's clock starts at the zero time point, so the deadline is counted from there; at
    // a millisecond per step no case comes near it.
    const AnswerRead read = read_answer(reader, source, Clock::time_point{} + kDeadline, kWait);
    EXPECT_EQ(read.answered, c.answered);
    EXPECT_EQ(read.reusable, c.reusable);
    EXPECT_EQ(read.closed_before_answer, c.closed_before_answer);
    // Without an answer the reader may hold part of a body or none, so the body is checked only
    // when one was reported.
    if (c.answered) {
      EXPECT_EQ(reader.body(), "ok");
    }
  }
}

}  // namespace
}  // namespace kestrane
