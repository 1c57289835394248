#include "ui/layout.h"

#include <algorithm>

namespace kestrane::ui::detail {

int line_min_length(const std::vector<LineItem>& items, int padding) {
  int fixed = 0;
  int stretchy = 0;
  int largest_stretchy = 0;
  int visible = 0;
  for (const LineItem& item : items) {
    if (!item.visible) continue;
    ++visible;
    if (item.stretchy) {
      ++stretchy;
      largest_stretchy = std::max(largest_stretchy, item.min_length);
    } else {
      fixed += item.min_length;
    }
  }
  if (visible == 0) return 0;
  return fixed + stretchy * largest_stretchy + padding * (visible - 1);
}

std::vector<Span> lay_out_line(const std::vector<LineItem>& items, int available, int padding) {
  int fixed = 0;
  int stretchy = 0;
  int visible = 0;
  for (const LineItem& item : items) {
    if (!item.visible) continue;
    ++visible;
    if (item.stretchy) {
      ++stretchy;
    } else {
      fixed += item.min_length;
    }
  }
  const int free_space = std::max(0, available - fixed - padding * std::max(0, visible - 1));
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
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace kestrane::ui::detail
