#pragma once
// Shared by the harnesses: cutting one input into several texts, and the checks that turn a
// broken rule into a crash libFuzzer keeps.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrane::fuzz {

// The input cut at NUL bytes into exactly `count` texts (missing ones empty, the last one
// takes the rest). JSON never holds a raw NUL, so seeds are plain answers joined by "\0".
inline std::vector<std::string_view> split_input(const uint8_t* data, size_t size,
                                                 size_t count) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const size_t cut = rest.find('\0');
    if (cut == std::string_view::npos) break;
    parts.push_back(rest.substr(0, cut));
    rest.remove_prefix(cut + 1);
  }
  parts.push_back(rest);
  parts.resize(count);
  return parts;
}

// Nesting depth without recursion, so a value deeper than the limit cannot overflow the
// stack of the check itself.
inline size_t json_depth(const nlohmann::json& root) {
  size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [value, depth] = todo.back();
    todo.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *value) todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "broken rule: %s\n", what);
  std::abort();
}

inline void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

}  // namespace kestrane::fuzz
