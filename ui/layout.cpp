/*
 * Turns item lengths into positions along one axis, and converts line breaks between LF and CR LF.
 * Both layout functions start from the same totals, so they agree on which items count and how
 * much padding lies between them. The functions keep no state, and hidden items still get a span,
 * so the result matches the input index by index.
 */
#include "ui/layout.h"

#include <algorithm>

namespace kestrane::ui::detail {

namespace {

// What a line's visible items add up to.
struct LineTotals {
  int fixed = 0;             // the minimum lengths of the fixed items
  int stretchy = 0;          // how many items stretch
  int largest_stretchy = 0;  // the largest minimum length among them
  int visible = 0;
};

LineTotals line_totals(const std::vector<LineItem>& items) {
  LineTotals totals;
  for (const LineItem& item : items) {
    if (!item.visible) continue;
    ++totals.visible;
    if (item.stretchy) {
      ++totals.stretchy;
      totals.largest_stretchy = std::max(totals.largest_stretchy, item.min_length);
    } else {
      totals.fixed += item.min_length;
    }
  }
  return totals;
}

}  // namespace

int line_min_length(const std::vector<LineItem>& items, int padding) {
  const LineTotals t = line_totals(items);
  if (t.visible == 0) return 0;
  // Fixed 50, stretchy 20 and 30, padding 4: 50 + 2 * 30 + 2 * 4 = 118.
  return t.fixed + t.stretchy * t.largest_stretchy + padding * (t.visible - 1);
}

std::vector<Span> lay_out_line(const std::vector<LineItem>& items, int available, int padding) {
  const LineTotals t = line_totals(items);
  const int stretchy = t.stretchy;
  // With those items and 121 available, 63 pixels are free: the stretchy ones get 32 and 31, at
  // offsets 54 and 90. Below the minimum length, stretchy items shrink, down to 0, while fixed
  // ones keep their size and may run past the end.
  const int free_space =
      std::max(0, available - t.fixed - padding * std::max(0, t.visible - 1));
  const int share = stretchy > 0 ? free_space / stretchy : 0;
  int extra = stretchy > 0 ? free_space % stretchy : 0;

  std::vector<Span> spans(items.size());
  int offset = 0;
  bool first = true;
  for (size_t i = 0; i < items.size(); ++i) {
    const LineItem& item = items[i];
    if (!item.visible) {
      spans[i] = {offset, 0};
      continue;
    }
    if (!first) offset += padding;
    first = false;
    int length = item.min_length;
    if (item.stretchy) {
      length = share;
      if (extra > 0) {
        ++length;
        --extra;
      }
    }
    spans[i] = {offset, length};
    offset += length;
  }
  return spans;
}

std::string lf_to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace kestrane::ui::detail
