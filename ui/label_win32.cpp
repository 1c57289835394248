// A label is a static text of one or more lines, never wrapped: its minimum width is its
// widest line, its height 8 dialog units per line.

#include "core/wide_win32.h"
#include "ui/controls_win32.h"

using namespace kestrane::ui::detail;

Size uiLabel::min_size() {
  const Metrics& m = metrics();
  const TextExtent extent = measure_text(m, text);
  return {extent.width, m.y(kLabelLineHeight) * extent.lines};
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
  register_control(hwnd, l);
  return l;
}

char* uiLabelText(uiLabel* l) {
  return owned_copy(l ? kestrane::narrow(l->text) : std::string());
}

void uiLabelSetText(uiLabel* l, const char* text) {
  if (!l) return;
  l->text = widen_c(text);
  SetWindowTextW(l->hwnd.get(), l->text.c_str());
  l->layout_changed();
}
