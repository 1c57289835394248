// A group is a container window holding a group-box frame and, above it, one child set
// inside the frame (below the title).

#include <algorithm>

#include "ui/controls_win32.h"

using namespace kestrane::ui::detail;

namespace {

// Insets of the child inside the frame, in dialog units.
struct Insets {
  int x;
  int top;
  int bottom;
};
constexpr Insets kPlain{4, 10, 3};
constexpr Insets kMargined{7, 14, 7};

RECT child_rect(const uiGroup& g, int width, int height) {
  const Metrics& m = g.metrics();
  const Insets in = g.margined ? kMargined : kPlain;
  return RECT{m.x(in.x), m.y(in.top), std::max(m.x(in.x), width - m.x(in.x)),
              std::max(m.y(in.top), height - m.y(in.bottom))};
}

}  // namespace

uiGroup::~uiGroup() {
  delete child;
  child = nullptr;
}

Size uiGroup::min_size() {
  const Metrics& m = metrics();
  const Insets in = margined ? kMargined : kPlain;
  Size s;
  if (child && child->visible) s = child->min_size();
  s.width += 2 * m.x(in.x);
  s.height += m.y(in.top) + m.y(in.bottom);
  // The title must fit on the frame's top edge.
  s.width = std::max(s.width, measure_text(m, title).width + 2 * m.x(kPlain.x) + m.x(4));
  return s;
}

void uiGroup::place(const RECT& r) {
  uiControl::place(r);
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  MoveWindow(frame.get(), 0, 0, width, height, TRUE);
  if (child && child->visible) child->place(child_rect(*this, width, height));
}

void uiGroup::set_dpi(UINT new_dpi) {
  dpi = new_dpi;
  SendMessageW(frame.get(), WM_SETFONT, reinterpret_cast<WPARAM>(metrics().font), TRUE);
  if (child) child->set_dpi(new_dpi);
}

void uiGroup::sync_enabled(bool ancestors_enabled) {
  EnableWindow(frame.get(), enabled && ancestors_enabled);
  if (child) child->sync_enabled(enabled && ancestors_enabled);
}

void uiGroup::forget_child(uiControl* c) {
  if (child == c) child = nullptr;
}

uiGroup* uiNewGroup(const char* title) {
  HWND hwnd = create_child(kContainerClass, L"", WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT);
  if (!hwnd) return nullptr;
  auto* g = new uiGroup;
  g->hwnd.reset(hwnd);
  g->title = widen_c(title);
  register_control(hwnd, g);
  HWND frame = create_child(L"BUTTON", g->title, BS_GROUPBOX | WS_CLIPSIBLINGS, 0);
  SetParent(frame, hwnd);
  g->frame.reset(frame);
  return g;
}

void uiGroupSetChild(uiGroup* g, uiControl* child) {
  if (!g) return;
  if (g->child) g->child->detach();
  g->child = nullptr;
  if (child) {
    child->leave_parent();
    g->child = child;
    child->attach(g, g->hwnd.get());
    // The frame stays behind the child so that it never paints over it.
    SetWindowPos(g->frame.get(), HWND_BOTTOM, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  }
  g->layout_changed();
}

int uiGroupMargined(uiGroup* g) { return g && g->margined; }

void uiGroupSetMargined(uiGroup* g, int margined) {
  if (!g) return;
  g->margined = margined != 0;
  g->layout_changed();
}
