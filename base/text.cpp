/*
 * Trims and lower-cases UTF-8 text byte by byte, without decoding it or consulting the locale.
 * Trimming asks two helpers for the byte length of the space at either end and cuts until they
 * answer 0.
 */
#include "base/text.h"

#include <array>

namespace kestrane {
namespace {

// The UTF-8 encodings of the White_Space characters outside ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

size_t space_prefix(std::string_view t) {
  if (t.empty()) return 0;
  if (is_ascii_space(t.front())) return 1;
  for (auto s : kWideSpaces) {
    // substr shortens itself to what is left, so a text shorter than the pattern simply compares
    // unequal.
    if (t.substr(0, s.size()) == s) return s.size();
  }
  return 0;
}

size_t space_suffix(std::string_view t) {
  if (t.empty()) return 0;
  if (is_ascii_space(t.back())) return 1;
  for (auto s : kWideSpaces) {
    // The size check comes first because the unsigned subtraction would wrap on a shorter text.
    if (t.size() >= s.size() && t.substr(t.size() - s.size()) == s) return s.size();
  }
  return 0;
}

}  // namespace

// The result points into the caller's buffer, which must outlive it. Text made up of white space
// gives an empty view.
std::string_view trim(std::string_view text) {
  while (size_t n = space_prefix(text)) text.remove_prefix(n);
  while (size_t n = space_suffix(text)) text.remove_suffix(n);
  return text;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte characters are 0x80 or above, so they pass through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace kestrane
