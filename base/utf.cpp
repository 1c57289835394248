/*
 * Converts between UTF-8 and UTF-16 one code point at a time. A single decoder serves validation,
 * repair, cutting and widening, so they agree on what is invalid and on how many replacement
 * characters a bad stretch yields. In the other direction one template covers both the strict and
 * the lossy form.
 */
#include "base/utf.h"

namespace kestrane {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[i]. On success returns the code point and advances i;
// on failure advances i past the maximal invalid subpart (at least one byte) and returns
// nullopt. Follows the Unicode "best practice" for U+FFFD substitution.
std::optional<char32_t> decode_utf8(std::string_view text, size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t cp;
  // Bounds for the second byte. Four lead bytes narrow them: E0 and F0 to refuse overlong forms,
  // ED to refuse the surrogates D800 to DFFF, F4 to stop at 10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes, C0 and C1 (always overlong) and F5 upwards: one byte is consumed,
    // so callers' loops move on.
    ++i;
    return std::nullopt;
  }
  size_t j = i + 1;
  for (int k = 1; k < len; ++k, ++j) {
    if (j >= text.size()) {
      i = j;
      return std::nullopt;
    }
    const auto b = static_cast<unsigned char>(text[j]);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      // The offending byte is not consumed, since it may start a character of its own: E2 82 41
      // gives one failure for E2 82 and then "A".
      i = j;
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i = j;
  return cp;
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // For U+1F600 the rest is F600: its upper ten bits 3D give D83D, its lower ten bits 200 give
    // DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

template <bool Strict>
std::optional<std::string> from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    // The bounds check precedes the look at the next unit, so a high surrogate at the very end
    // falls through to the unpaired case.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      if (Strict) return std::nullopt;
      u = kReplacement;
    }
    append_utf8(out, u);
  }
  return out;
}

}  // namespace

// The thresholds pick the shortest form, which the decoder above insists on. U+20AC takes three
// bytes: E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  return from_utf16<true>(text);
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
  // The dereference holds because the lossy form has no path that returns nullopt.
  return *from_utf16<false>(text);
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    append_utf16(out, decode_utf8(text, i).value_or(kReplacement));
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (!decode_utf8(bytes, i)) return false;
  }
  return true;
}

std::string sanitize_utf8(std::string_view bytes) {
  // Valid text is copied as it stands; the slower rebuild below runs just for text with a bad
  // sequence.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  size_t i = 0;
  while (i < bytes.size()) {
    append_utf8(out, decode_utf8(bytes, i).value_or(kReplacement));
  }
  return out;
}

std::string cut_to_utf16_units(std::string_view text, size_t max_units) {
  std::string out;
  size_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char32_t cp = decode_utf8(text, i).value_or(kReplacement);
    units += cp > 0xFFFF ? 2 : 1;  // a surrogate pair is never split
    // Checked before appending, so a character that does not fit is left out whole: with a limit
    // of 2, "a" followed by U+1F600 needs 3 units and gives "a".
    if (units > max_units) break;
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace kestrane
