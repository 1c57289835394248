// Measuring text in the message font, and the text copies the public functions take and
// hand out.

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/wide_win32.h"
#include "ui/control_win32.h"

namespace kestrane::ui::detail {

// The width is that of the widest line, the line count the number of LF-separated pieces. "OK\r\n"
// gives two lines: "OK" with its CR dropped, then the empty rest. Empty text counts as one line.
TextExtent measure_text(const Metrics& metrics, std::wstring_view text) {
  TextExtent extent;
  extent.lines = 0;
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, metrics.font);
  size_t start = 0;
  while (true) {
    size_t end = text.find(L'\n', start);
    std::wstring_view line = text.substr(start, end == std::wstring_view::npos ? text.npos : end - start);
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    SIZE size{};
    if (!line.empty() &&
        GetTextExtentPoint32W(dc, line.data(), static_cast<int>(line.size()), &size)) {
      extent.width = std::max(extent.width, static_cast<int>(size.cx));
    }
    ++extent.lines;
    if (end == std::wstring_view::npos) break;
    // After a trailing LF, start equals text.size(), which substr accepts and answers with an
    // empty view.
    start = end + 1;
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return extent;
}

std::wstring window_text(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  if (n <= 0) return {};
  // One extra element holds the terminator. The reported length can exceed the real one, so the
  // resize below goes by what was copied.
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), n + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

// Allocated with malloc because uiFreeText and uiFreeInitError release it with free.
char* owned_copy(std::string_view utf8) {
  char* out = static_cast<char*>(std::malloc(utf8.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, utf8.data(), utf8.size());
  out[utf8.size()] = '\0';
  return out;
}

std::wstring widen_c(const char* utf8) { return utf8 ? widen(utf8) : std::wstring(); }

}  // namespace kestrane::ui::detail

void uiFreeText(char* text) { std::free(text); }
