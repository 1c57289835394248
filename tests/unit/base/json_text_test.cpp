// JSON reading with limits, the compact writer and the change fingerprint.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "base/compact_json.h"
#include "base/crc64.h"
#include "base/fingerprint.h"
#include "base/json_read.h"

namespace kestrane {
namespace {

// nested(2, '[', ']') gives "[[]]", so the depth equals the argument.
std::string nested(size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(Crc64, MatchesTheCheckValueAndContinuesAcrossChunks) {
  EXPECT_EQ(crc64("123456789"), 0xE9C6D914C4B8D9CAULL);
  // crc64_update takes the finished value of the earlier chunk, so data can be hashed in pieces
  // without keeping any other state.
  EXPECT_EQ(crc64_update(crc64("1234"), "56789"), crc64("123456789"));
  EXPECT_EQ(crc64(""), 0u);
}

TEST(ParseAnswer, ReadsOneValueOrGivesNull) {
  struct Case {
    const char* name;
    std::string body;
    Json expected;
  };
  // The NUL row passes the length 5, because a string built from the bare literal would end at the
  // NUL and leave a valid "[]". A refused body comes back as a null Json, with no separate error.
  const Case cases[] = {
      {"white space around", " \r\n{\"a\":1}\n ", Json{{"a", 1}}},
      {"byte-order mark at the start", "\xEF\xBB\xBF{\"a\":1}", Json{{"a", 1}}},
      {"byte-order mark alone", "\xEF\xBB\xBF", Json()},
      {"byte-order mark inside", "{\"a\":1}\xEF\xBB\xBF", Json()},
      {"empty body", "", Json()},
      {"trailing garbage", "{\"a\":1} x", Json()},
      {"garbage after a NUL byte", std::string("[]\0\xC8x", 5), Json()},
      {"two values", "1 2", Json()},
      {"not json", "<html>", Json()},
      {"invalid utf8 replaced", "\"a\xFF" "b\"", Json("a\xEF\xBF\xBD" "b")},
      {"comments are not json", "// hi\n1", Json()},
      {"big unsigned stays unsigned", "18446744073709551615",
       Json(18446744073709551615ULL)},
  };
  for (const Case& c : cases) {
    const Json got = parse_answer(c.body);
    EXPECT_EQ(got, c.expected) << c.name;
    // Numbers of different kinds can compare equal, so the type is checked as well: the largest
    // unsigned value read as a double could otherwise pass.
    EXPECT_EQ(got.type(), c.expected.type()) << c.name;
  }
}

TEST(ParseAnswer, RefusesDeepNestingAsAWhole) {
  // The limit itself is still allowed; one level more is refused.
  EXPECT_TRUE(parse_json_text(nested(kMaxJsonDepth, '[', ']')).has_value());
  EXPECT_FALSE(parse_json_text(nested(kMaxJsonDepth + 1, '[', ']')).has_value());
  EXPECT_FALSE(parse_json_text(nested(kMaxJsonDepth + 1, '{', '}')).has_value());
  // A million brackets must not reach anything recursive.
  EXPECT_TRUE(parse_answer(std::string(1000000, '[')).is_null());
  // Brackets inside strings, escaped quotes included, are text.
  const std::string in_string = "[\"\\\"" + std::string(500, '[') + "\"]";
  // The string value begins with an escaped quote. A scan that took it for the closing quote would
  // count the 500 brackets after it as nesting.
  EXPECT_TRUE(parse_json_text(in_string).has_value());
}

TEST(CompactJson, EscapesExactlyAsSpecified) {
  struct Case {
    const char* name;
    std::string text;
    std::string written;
  };
  // Only the quote, the backslash and the control characters below 0x20 are escaped; DEL and UTF-8
  // bytes go out as they are. The hex row gives its length because its text starts with a NUL.
  const Case cases[] = {
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named controls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls lower-case hex", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"slash, DEL and non-ASCII raw", "/\x7F\xE4\xB8\xAD", "\"/\x7F\xE4\xB8\xAD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(compact_json(Json(c.text)), c.written) << c.name;
}

TEST(CompactJson, WritesNoSpaceAndKeysInByteOrder) {
  const Json value = Json::parse(
      R"({"z":[1,-2,1.5,true,null],"\u00e9":{"b":"","a":{}},"B":[],"a":18446744073709551615})");
  EXPECT_EQ(compact_json(value),
            "{\"B\":[],\"a\":18446744073709551615,\"z\":[1,-2,1.5,true,null],"
            "\"\xC3\xA9\":{\"a\":{},\"b\":\"\"}}");
}

TEST(CompactJson, RefusesWhatItCannotWrite) {
  EXPECT_FALSE(compact_json(Json("bad \xFF")).has_value());
  EXPECT_FALSE(compact_json(Json{{"k\xC0", 1}}).has_value());
  EXPECT_FALSE(compact_json(Json(std::nan(""))).has_value());
  Json deep = Json::array();
  // Wraps the first array kMaxJsonDepth times, which makes the value one level deeper than the
  // limit.
  for (size_t i = 0; i < kMaxJsonDepth; ++i) deep = Json::array({deep});
  EXPECT_FALSE(compact_json(deep).has_value());
}

TEST(Fingerprint, IgnoresClockAndRevisionAtAnyDepthButNothingElse) {
  const Json a = Json::parse(R"({"clock":1,"n":[{"id":"x","netconfRevision":3}]})");
  // The revision changes from a number to a string as well, so the skipped value may be of another
  // type without any effect.
  const Json same = Json::parse(R"({"clock":2,"n":[{"id":"x","netconfRevision":"q"}]})");
  EXPECT_EQ(fingerprint(a), fingerprint(same));

  struct Case {
    const char* name;
    const char* left;
    const char* right;
  };
  // Each pair would be easy to confuse if only the plain text were hashed: {"a":"bc"} and
  // {"ab":"c"} both join to "abc", and only the separating bytes keep them apart. The renamed
  // member shows that the ignored name must match exactly.
  const Case differ[] = {
      {"other field", R"({"id":"x"})", R"({"id":"y"})"},
      {"member renamed", R"({"clock":1})", R"({"clocks":1})"},
      {"null, false, 0, empty text", "[null,false]", "[0,\"\"]"},
      {"value moves between keys", R"({"a":"bc"})", R"({"ab":"c"})"},
      {"array split", R"([["a","b"]])", R"([["a"],["b"]])"},
      {"number type", "1", "1.0"},
  };
  for (const Case& c : differ) {
    EXPECT_NE(fingerprint(Json::parse(c.left)), fingerprint(Json::parse(c.right))) << c.name;
  }
}

TEST(Fingerprint, FeedsTheDocumentedBytes) {
  // {"a":true}: zero byte for the object, key "a", zero byte and 1 for the value.
  EXPECT_EQ(fingerprint(Json{{"a", true}}), crc64(std::string("\0a\0\1", 4)));
  // Only the value of an ignored member is left out. Its key still counts, so the input is the
  // object's zero byte and the five letters of "clock", six bytes with nothing for the 5.
  EXPECT_EQ(fingerprint(Json{{"clock", 5}}), crc64(std::string("\0clock", 6)));
  // A number is fed as its decimal text behind a zero byte, here four bytes.
  EXPECT_EQ(fingerprint(Json(-12)), crc64(std::string("\0-12", 4)));
}

}  // namespace
}  // namespace kestrane
