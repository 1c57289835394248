// A push button as wide as its caption plus a margin on each side, 14 dialog units high.

#include "base/wide_win32.h"
#include "ui/controls_win32.h"

using namespace kestrane::ui::detail;

// The caption is read back from the window on each call. With base units of 6 by 13 pixels, each
// margin is 4 * 6 / 4 = 6 pixels and the height 14 * 13 / 8 = 22.75, which MulDiv rounds to 23.
Size uiButton::min_size() {
  const Metrics& m = metrics();
  const TextExtent extent = measure_text(m, window_text(hwnd.get()));
  return {extent.width + 2 * m.x(kButtonTextMargin), m.y(kButtonHeight)};
}

void uiButton::on_command(WORD code) {
  if (code == BN_CLICKED && on_clicked) on_clicked(this, on_clicked_data);
}

uiButton* uiNewButton(const char* text) {
  HWND hwnd = create_child(L"BUTTON", widen_c(text), BS_PUSHBUTTON | WS_TABSTOP, 0);
  if (!hwnd) return nullptr;
  auto* b = new uiButton;
  b->hwnd.reset(hwnd);
  register_control(hwnd, b);
  return b;
}

char* uiButtonText(uiButton* b) {
  return owned_copy(b ? kestrane::narrow(window_text(b->hwnd.get())) : std::string());
}

void uiButtonSetText(uiButton* b, const char* text) {
  if (!b) return;
  SetWindowTextW(b->hwnd.get(), widen_c(text).c_str());
  // The caption decides the minimum width, so the window above may have to grow.
  b->layout_changed();
}

void uiButtonOnClicked(uiButton* b, void (*f)(uiButton* sender, void* data), void* data) {
  if (!b) return;
  b->on_clicked = f;
  b->on_clicked_data = data;
}
