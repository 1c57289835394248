// Service answers and our own files are read by parse_json_text / parse_answer: whatever the
// bytes, they give a value no deeper than the limit, or nothing, and never throw.

#include "base/compact_json.h"
#include "base/json_read.h"
#include "base/utf.h"
#include "fuzz_support.h"

using namespace kestrane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const std::optional<Json> value = parse_json_text(text)) {
    fuzz::require(fuzz::json_depth(*value) <= kMaxJsonDepth, "accepted text nests too deep");
    fuzz::require(is_valid_utf8(text), "accepted text is not UTF-8");
  }

  const Json answer = parse_answer(text);
  fuzz::require(fuzz::json_depth(answer) <= kMaxJsonDepth, "answer nests too deep");
  // Every string of an answer is valid UTF-8, so only a non-finite number may stop the
  // writer; the answer must also survive nlohmann's own dump, which the tray uses for texts.
  (void)compact_json(answer);
  (void)answer.dump(-1, ' ', false, Json::error_handler_t::strict);
  return 0;
}
