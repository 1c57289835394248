/*
 * Turns a URL into a target, a target into request bytes, and the bytes that come back into a
 * status, a body and a verdict on reusing the connection. read_answer() pulls pieces from the
 * source and hands them to feed(), which cuts them into lines or body runs according to part_. The
 * line handlers move part_ forward, end_of_head() chooses how the body is delimited, and finish()
 * is the one way to Done. Once state_ leaves NeedMore it stays put, so a reader serves a single
 * answer.
 */
#include "service/http_wire.h"

#include <algorithm>
#include <limits>

namespace kestrane {
namespace {

// One chunk-size line or trailer line.
constexpr size_t kMaxLineBytes = 8 * 1024;
// What a claimed Content-Length may make the reader set aside before the bytes come: a
// claim costs nothing to make, so more is grown into only as the body arrives.
constexpr size_t kMaxReserveBytes = 64 * 1024;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal reads as many characters of b as a has, and would
  // run past a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether a comma-separated header value lists `token` (as "Connection: keep-alive, Upgrade").
bool lists_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const size_t comma = value.find(',');
    // With no comma left, substr(0, npos) takes the whole remainder, so the last item is compared
    // before the loop breaks.
    if (equal_ignoring_case(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since the product could wrap. At value 1844674407370955161 a next
    // digit of 5 just reaches the 64-bit maximum and passes, while 6 lowers the limit by one and
    // is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<uint64_t> hexadecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'f') {
      digit = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // The shift is lossless only while the top four bits are clear. Sixteen f's pass and a
    // seventeenth digit is refused, but leading zeros cost nothing. "1a" gives 1, then 16 + 10 =
    // 26.
    if (value > (std::numeric_limits<uint64_t>::max() >> 4)) return std::nullopt;
    value = (value << 4) | digit;
  }
  return value;
}

}  // namespace

std::optional<HttpTarget> parse_http_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  HttpTarget target;
  std::string_view host_text;  // as written, brackets included
  if (url.starts_with('[')) {
    const size_t close = url.find(']');
    // A bracket closing at index 1 is "[]", an empty host.
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    host_text = url.substr(0, close + 1);
    target.host = std::string(url.substr(1, close - 1));
    if (target.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
      return std::nullopt;
    }
    url.remove_prefix(close + 1);
  } else {
    // The host ends at the port's colon; a name or an IPv4 address has nothing else in it.
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    host_text = url.substr(0, colon);
    if (host_text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                    "0123456789.-") != std::string_view::npos) {
      return std::nullopt;
    }
    target.host = std::string(host_text);
    url.remove_prefix(colon);
  }
  // The name branch stopped at a colon already; this catches a bracketed host followed by
  // something else, as in "[::1]x:80/".
  if (!url.starts_with(':')) return std::nullopt;
  url.remove_prefix(1);
  const size_t slash = url.find('/');
  // The slash's index is the number of port characters, so this refuses a missing path, an empty
  // port and more than five digits.
  if (slash == std::string_view::npos || slash == 0 || slash > 5) return std::nullopt;
  const std::optional<uint64_t> port = decimal(url.substr(0, slash));
  if (!port || *port == 0 || *port > 65535) return std::nullopt;
  target.port = static_cast<uint16_t>(*port);
  // The port is written back from its number, so "0080" in the URL becomes "80" in the Host
  // header.
  target.host_header = std::string(host_text) + ":" + std::to_string(*port);
  target.path = std::string(url.substr(slash));
  return target;
}

bool safe_header_value(std::string_view value) {
  for (const char c : value) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters;
    // the cast lets UTF-8 text through.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::string format_http_request(std::string_view method, const HttpTarget& target,
                                std::string_view auth_header, std::string_view token,
                                const std::string* body) {
  std::string request;
  // An estimate that saves reallocations; the appends still grow the string if it falls short.
  request.reserve(160 + target.path.size() + token.size() + (body ? body->size() : 0));
  request.append(method).append(" ").append(target.path).append(" HTTP/1.1\r\n");
  request.append("Host: ").append(target.host_header).append("\r\n");
  request.append("User-Agent: Kestrane\r\n");
  request.append(auth_header).append(": ").append(token).append("\r\n");
  // An empty body that is not null still sends "Content-Length: 0"; a null one sends no length at
  // all.
  if (body) request.append("Content-Length: ").append(std::to_string(body->size())).append("\r\n");
  request.append("\r\n");
  if (body) request.append(*body);
  return request;
}

HttpAnswerReader::HttpAnswerReader(bool head_request, size_t max_body)
    : head_request_(head_request), max_body_(max_body) {}

HttpAnswerReader::State HttpAnswerReader::feed(std::string_view bytes) {
  // Reset even when the answer is already complete, so bytes offered after the end report zero
  // taken.
  consumed_ = 0;
  if (state_ != State::NeedMore) return state_;
  if (!bytes.empty()) started_ = true;
  while (consumed_ < bytes.size() && state_ == State::NeedMore) {
    std::string_view rest = bytes.substr(consumed_);
    switch (part_) {
      case Part::FixedBody:
      case Part::ChunkData: {
        // The minimum is taken in 64 bits because a claimed length may not fit size_t; the result
        // does, being no larger than the piece in hand.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, rest.size()));
        take_body(rest.substr(0, take));
        consumed_ += take;
        remaining_ -= take;
        // Tested before remaining_, so an oversized chunked body ends here instead of waiting for
        // its next chunk.
        if (too_long_) {
          finish();
        } else if (remaining_ == 0) {
          if (part_ == Part::FixedBody) {
            finish();
          } else {
            part_ = Part::ChunkDataEnd;
          }
        }
        break;
      }
      // Nothing in the bytes marks the end of this body, so unless it grows too long only
      // end_of_stream() completes it.
      case Part::BodyToEnd:
        take_body(rest);
        consumed_ += rest.size();
        if (too_long_) finish();
        break;
      case Part::Finished: return state_;
      default: {
        // A line: the head, a chunk size, the CRLF after chunk data, or a trailer. Every
        // head and the trailers share one budget, so that neither endless interim answers
        // nor endless trailer lines are read for ever; lines between chunks are held each.
        const size_t newline = rest.find('\n');
        const std::string_view piece = rest.substr(0, newline);
        const bool in_head = part_ == Part::StatusLine || part_ == Part::Headers;
        const bool counted = in_head || part_ == Part::Trailers;
        // Checked before anything is appended to pending_, so an unfinished line cannot grow
        // beyond its limit in memory. Trailers must meet both limits, chunk-size lines only the
        // one per line.
        const bool too_long = (counted && head_bytes_ + piece.size() > kMaxHeadBytes) ||
                              (!in_head && pending_.size() + piece.size() > kMaxLineBytes);
        if (too_long) {
          state_ = State::Malformed;
          return state_;
        }
        if (newline == std::string_view::npos) {
          pending_.append(piece);
          consumed_ += piece.size();
          if (counted) head_bytes_ += piece.size();
          break;
        }
        consumed_ += newline + 1;
        // Earlier pieces of a split line were counted as they arrived, so only this piece and its
        // newline are added.
        if (counted) head_bytes_ += newline + 1;
        std::string text = std::move(pending_);
        // A moved-from string has no specified content, so it is cleared before the next line
        // collects in it.
        pending_.clear();
        text.append(piece);
        // A bare LF ends a line as well as CRLF does.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (!line(text)) state_ = State::Malformed;
        break;
      }
    }
  }
  return state_;
}

HttpAnswerReader::State HttpAnswerReader::end_of_stream() {
  if (state_ != State::NeedMore) return state_;
  // Closing in the middle of a fixed or chunked body is Malformed, so a truncated body is not
  // passed off as whole.
  if (part_ == Part::BodyToEnd) {
    finish();
    keep_alive_ = false;
  } else {
    state_ = State::Malformed;
  }
  return state_;
}

bool HttpAnswerReader::line(std::string_view text) {
  switch (part_) {
    case Part::StatusLine: return status_line(text);
    case Part::Headers: return text.empty() ? end_of_head() : header(text);
    case Part::ChunkSize: {
      // Anything after ';' is a chunk extension and is dropped: "1a;x=y" is a chunk of 26 bytes.
      const std::optional<uint64_t> size = hexadecimal(trim(text.substr(0, text.find(';'))));
      if (!size) return false;
      // The zero-sized chunk carries no data and ends the chunks. The blank line that follows it
      // finishes the answer even when there are no trailers.
      if (*size == 0) {
        part_ = Part::Trailers;
      } else {
        remaining_ = *size;
        part_ = Part::ChunkData;
      }
      return true;
    }
    case Part::ChunkDataEnd:
      if (!text.empty()) return false;
      part_ = Part::ChunkSize;
      return true;
    case Part::Trailers:
      // Trailer lines are dropped without going through header(), so they cannot change the length
      // or the connection flags.
      if (text.empty()) finish();
      return true;
    default: return false;
  }
}

bool HttpAnswerReader::status_line(std::string_view text) {
  // "HTTP/1.1 200 OK": the version, a space, three digits, then a space and a reason or
  // nothing.
  if (!text.starts_with("HTTP/1.")) return false;
  // Twelve characters is the shortest form, "HTTP/1.1 200". This test also makes the fixed indexes
  // below valid, so it must stay ahead of them.
  if (text.size() < 12 || text[8] != ' ') return false;
  if (text[7] != '0' && text[7] != '1') return false;
  http_10_ = text[7] == '0';
  const std::string_view code = text.substr(9, 3);
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  if (text.size() > 12 && text[12] != ' ') return false;
  status_ = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  if (status_ < 100) return false;
  part_ = Part::Headers;
  return true;
}

bool HttpAnswerReader::header(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view name = text.substr(0, colon);
  // Refuses a space before the colon, and also a folded continuation line, whose leading blank
  // would land in the name.
  if (name.find_first_of(" \t") != std::string_view::npos) return false;
  const std::string_view value = trim(text.substr(colon + 1));
  if (equal_ignoring_case(name, "Content-Length")) {
    const std::optional<uint64_t> length = decimal(value);
    // A repeated length is accepted when it agrees. Two different ones leave the end of the body
    // ambiguous, so the answer is refused.
    if (!length || (content_length_ && *content_length_ != *length)) return false;
    content_length_ = length;
  } else if (equal_ignoring_case(name, "Transfer-Encoding")) {
    // Only chunked is spoken here; it must come last when codings are listed.
    const size_t comma = value.rfind(',');
    const std::string_view last =
        trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
    if (!equal_ignoring_case(last, "chunked")) return false;
    chunked_ = true;
  } else if (equal_ignoring_case(name, "Connection")) {
    // The flags add up over repeated Connection headers; end_of_head() lets close win over
    // keep-alive.
    if (lists_token(value, "close")) connection_close_ = true;
    if (lists_token(value, "keep-alive")) connection_keep_alive_ = true;
  }
  return true;
}

bool HttpAnswerReader::end_of_head() {
  if (status_ >= 100 && status_ < 200) {
    // An interim answer ("100 Continue"): the real one follows on the same connection. A
    // service sends one or two at most; one that keeps sending them is not answering.
    if (status_ == 101 || ++interim_answers_ > kMaxInterimAnswers) return false;
    // The interim head's fields must not leak into the real answer. head_bytes_ and
    // interim_answers_ are left alone, since their limits span all the heads.
    status_ = 0;
    http_10_ = false;
    connection_close_ = false;
    connection_keep_alive_ = false;
    chunked_ = false;
    content_length_.reset();
    part_ = Part::StatusLine;
    return true;
  }
  // HTTP/1.1 stays open unless told to close; HTTP/1.0 closes unless told to stay open.
  keep_alive_ = !connection_close_ && (!http_10_ || connection_keep_alive_);
  // These answers have no body whatever their headers say. A HEAD answer may state the length a
  // GET would have had, and waiting for those bytes would last until the deadline.
  if (head_request_ || status_ == 204 || status_ == 304) {
    finish();
  } else if (chunked_) {
    // A length beside chunked coding is ignored, and the connection is not trusted after it.
    if (content_length_) keep_alive_ = false;
    part_ = Part::ChunkSize;
  } else if (content_length_) {
    remaining_ = *content_length_;
    if (remaining_ > max_body_) {
      too_long_ = true;
      finish();
    } else if (remaining_ == 0) {
      // Finished here because no further byte may come to drive feed() on.
      finish();
    } else {
      body_.reserve(static_cast<size_t>(std::min<uint64_t>(remaining_, kMaxReserveBytes)));
      part_ = Part::FixedBody;
    }
  } else {
    keep_alive_ = false;
    part_ = Part::BodyToEnd;
  }
  return true;
}

void HttpAnswerReader::take_body(std::string_view bytes) {
  if (too_long_) return;
  // A piece is kept whole or not at all: with a limit of 10 and 8 bytes held, 2 more fit, but 3
  // add nothing and set the flag.
  if (body_.size() + bytes.size() > max_body_) {
    too_long_ = true;
    return;
  }
  body_.append(bytes);
}

void HttpAnswerReader::finish() {
  if (too_long_) {
    body_.clear();
    body_.shrink_to_fit();
    // The unread rest of the body would otherwise be taken for the start of the next answer.
    keep_alive_ = false;
  }
  part_ = Part::Finished;
  // An overlong answer is Done too, not Malformed: its status stands and its body is empty.
  state_ = State::Done;
}

AnswerRead read_answer(HttpAnswerReader& reader, AnswerSource& source,
                       AnswerSource::Clock::time_point deadline,
                       AnswerSource::Clock::duration wait) {
  using State = HttpAnswerReader::State;
  AnswerRead read;
  char buffer[64 * 1024];
  while (reader.state() == State::NeedMore) {
    // Checked before every read, not only when one would wait: bytes that keep coming
    // must not keep the caller here.
    const auto left = deadline - source.now();
    if (left <= AnswerSource::Clock::duration::zero()) break;
    // The shorter of the two limits applies, so a wait begun just before the deadline does not run
    // past it.
    const int got = source.receive(buffer, sizeof buffer, std::min(left, wait));
    if (got == AnswerSource::kNothingInTime) break;
    if (got == AnswerSource::kBroken || got == 0) {
      read.closed_before_answer = !reader.started();
      // Only an orderly end may complete a body that runs to the end of the connection; after a
      // break the reader stays unfinished, as bytes may have been lost.
      if (got == 0) reader.end_of_stream();
      break;
    }
    reader.feed(std::string_view(buffer, static_cast<size_t>(got)));
    if (reader.state() == State::Done) {
      // Judged on the last piece alone: if 120 bytes came and the answer took 100, the 20 left
      // over rule out reuse.
      read.reusable = reader.keep_alive() && reader.consumed() == static_cast<size_t>(got);
    }
  }
  read.answered = reader.state() == State::Done;
  return read;
}

}  // namespace kestrane
