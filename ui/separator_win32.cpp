// A horizontal etched line: no width of its own, one dialog unit (at least two pixels,
// the etched line's own height) high.

#include <algorithm>

#include "ui/controls_win32.h"

using namespace kestrane::ui::detail;

Size uiSeparator::min_size() { return {0, std::max(2, metrics().y(1))}; }

uiSeparator* uiNewHorizontalSeparator(void) {
  HWND hwnd = create_child(L"STATIC", L"", SS_ETCHEDHORZ, 0);
  if (!hwnd) return nullptr;
  auto* s = new uiSeparator;
  s->hwnd.reset(hwnd);
  register_control(hwnd, s);
  return s;
}
