#pragma once
// The arithmetic of the toolkit, kept free of Win32 so that it reads as plain rules:
// how a box shares its length among its children and how multi-line text changes its
// line breaks at the edit control.

#include <string>
#include <string_view>
#include <vector>

namespace kestrane::ui::detail {

// One child of a box as the box sees it along its own direction.
struct LineItem {
  int min_length = 0;
  bool stretchy = false;
  bool visible = true;
};

struct Span {
  int offset = 0;
  int length = 0;  // 0 for a hidden child
};

// The shortest length that shows every visible item at its minimum: fixed items at their
// minimum, every stretchy item at the largest stretchy minimum (they share equally), and
// `padding` between neighbouring visible items.
int line_min_length(const std::vector<LineItem>& items, int padding);

// Places the visible items one after another from 0: fixed ones at their minimum, the rest
// of `available` shared equally among the stretchy ones (the pixels that do not divide
// evenly go to the first of them, so the line ends exactly at `available`).
std::vector<Span> lay_out_line(const std::vector<LineItem>& items, int available, int padding);

// Edit controls break lines with CR LF; the API speaks LF. A lone LF becomes CR LF, an
// existing CR LF is kept as it is (so text that already has CR LF is not doubled).
std::string lf_to_crlf(std::string_view text);
std::string crlf_to_lf(std::string_view text);

}  // namespace kestrane::ui::detail
