// A label is a static text of one or more lines, never wrapped: its minimum width is its
// widest line, its height 8 dialog units per line. A single line set while the label's
// window is on screen does not widen the window (a long status line would otherwise push it
// past the screen's edge): it keeps the label's width and ends in an ellipsis when it does
// not fit. A text of several lines still grows the window, as far as its monitor's work area.

#include <algorithm>

#include "base/wide_win32.h"
#include "ui/controls_win32.h"

using namespace kestrane::ui::detail;

namespace {

// The static control draws one line with DT_SINGLELINE when it ellipsises, so only a
// single-line text gets the ellipsis.
void set_ellipsis(HWND hwnd, const std::wstring& text) {
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  const LONG_PTR wanted = text.find(L'\n') == std::wstring::npos ? (style | SS_ENDELLIPSIS)
                                                                   : (style & ~SS_ELLIPSISMASK);
  if (wanted != style) SetWindowLongPtrW(hwnd, GWL_STYLE, wanted);
}

bool on_screen(uiControl& c) {
  uiControl* top = &c;
  while (top->parent) top = top->parent;
  return top->as_window() && IsWindowVisible(top->hwnd.get());
}

}  // namespace

Size uiLabel::min_size() {
  const Metrics& m = metrics();
  const TextExtent extent = measure_text(m, text);
  return {std::min(extent.width, width_limit), m.y(kLabelLineHeight) * extent.lines};
}

void uiLabel::place(const RECT& r) {
  // In a row the label stands level with the entries and buttons beside it.
  const auto* row = dynamic_cast<const uiBox*>(parent);
  const int height = min_size().height;
  if (row && !row->vertical && r.bottom - r.top > height) {
    const int top = r.top + (r.bottom - r.top - height) / 2;
    uiControl::place(RECT{r.left, top, r.right, top + height});
    return;
  }
  uiControl::place(r);
}

uiLabel* uiNewLabel(const char* text) {
  const std::wstring wide = widen_c(text);
  // No prefix: an ampersand in the text is shown, not taken as a mnemonic.
  HWND hwnd = create_child(L"STATIC", wide, SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0);
  if (!hwnd) return nullptr;
  auto* l = new uiLabel;
  l->hwnd.reset(hwnd);
  l->text = wide;
  set_ellipsis(hwnd, wide);
  register_control(hwnd, l);
  return l;
}

char* uiLabelText(uiLabel* l) {
  return owned_copy(l ? kestrane::narrow(l->text) : std::string());
}

void uiLabelSetText(uiLabel* l, const char* text) {
  if (!l) return;
  std::wstring old = std::move(l->text);
  l->text = widen_c(text);
  l->width_limit = INT_MAX;
  // Only a single line can end in an ellipsis; a text of several lines is never cut.
  const bool single_line = l->text.find(L'\n') == std::wstring::npos;
  if (single_line && on_screen(*l)) {
    // The widest so far, not the current width: a short text shrinks a label that is not
    // stretched, and the long text after it must not be held to that.
    RECT r{};
    GetWindowRect(l->hwnd.get(), &r);
    l->widest_on_screen = std::max<int>(l->widest_on_screen, r.right - r.left);
    if (l->widest_on_screen > 0) l->width_limit = l->widest_on_screen;
  } else {
    l->widest_on_screen = 0;
  }
  set_ellipsis(l->hwnd.get(), l->text);
  SetWindowTextW(l->hwnd.get(), l->text.c_str());
  l->layout_changed();
  if (l->text != old) announce_live_change(*l);
}
