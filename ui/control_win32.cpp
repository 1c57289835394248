// What every control shares: parenting, showing, enabling, destroying, and telling the
// window above it that its layout has to be redone.

#include "ui/control_win32.h"

#include "ui/controls_win32.h"

using namespace kestrane::ui::detail;

uiControl::~uiControl() {
  // Messages sent while the window goes away must no longer find this object.
  unregister_control(hwnd.get());
  hwnd.reset();
}

void uiControl::place(const RECT& r) {
  MoveWindow(hwnd.get(), r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

void uiControl::set_dpi(UINT new_dpi) {
  dpi = new_dpi;
  SendMessageW(hwnd.get(), WM_SETFONT, reinterpret_cast<WPARAM>(metrics().font), TRUE);
}

void uiControl::sync_enabled(bool ancestors_enabled) {
  EnableWindow(hwnd.get(), enabled && ancestors_enabled);
}

bool uiControl::effective_enabled() const {
  for (const uiControl* c = this; c; c = c->parent) {
    if (!c->enabled) return false;
  }
  return true;
}

void uiControl::attach(uiControl* new_parent, HWND parent_hwnd) {
  parent = new_parent;
  SetParent(hwnd.get(), parent_hwnd);
  if (new_parent && new_parent->dpi != dpi) set_dpi(new_parent->dpi);
  sync_enabled(!new_parent || new_parent->effective_enabled());
}

void uiControl::detach() {
  // A control that leaves its window takes the focus along to the hidden utility window,
  // which then becomes the active window, and a keyboard user is left with nothing. The
  // window itself holds the focus instead until the program gives it to another control.
  HWND focus = GetFocus();
  if (focus && (focus == hwnd.get() || IsChild(hwnd.get(), focus))) {
    HWND root = GetAncestor(hwnd.get(), GA_ROOT);
    if (root && root != utility_window()) SetFocus(root);
  }
  parent = nullptr;
  SetParent(hwnd.get(), utility_window());
  sync_enabled(true);
}

void uiControl::leave_parent() {
  uiControl* p = parent;
  if (!p) return;
  p->forget_child(this);
  detach();
  p->layout_changed();
}

void uiControl::layout_changed() {
  uiControl* top = this;
  while (top->parent) top = top->parent;
  if (uiWindow* w = top->as_window()) {
    w->grow_to_minimum();
    w->relayout();
  }
}

void uiControlDestroy(uiControl* c) {
  if (!c) return;
  // A control still held by a container is taken out first, so the container never keeps
  // a pointer to a destroyed control.
  c->leave_parent();
  delete c;
}

uintptr_t uiControlHandle(uiControl* c) {
  return c ? reinterpret_cast<uintptr_t>(c->hwnd.get()) : 0;
}

int uiControlVisible(uiControl* c) { return c && c->visible; }

void uiControlShow(uiControl* c) {
  if (!c) return;
  if (uiWindow* w = c->as_window()) {
    w->visible = true;
    if (!w->shown_before) {
      w->shown_before = true;
      w->grow_to_minimum();
      w->relayout();
    }
    ShowWindow(w->hwnd.get(), SW_SHOW);
    return;
  }
  c->visible = true;
  ShowWindow(c->hwnd.get(), SW_SHOW);
  c->layout_changed();
}

void uiControlHide(uiControl* c) {
  if (!c) return;
  c->visible = false;
  ShowWindow(c->hwnd.get(), SW_HIDE);
  if (!c->as_window()) c->layout_changed();
}

int uiControlEnabled(uiControl* c) { return c && c->enabled; }

void uiControlEnable(uiControl* c) {
  if (!c) return;
  c->enabled = true;
  c->sync_enabled(!c->parent || c->parent->effective_enabled());
}

void uiControlDisable(uiControl* c) {
  if (!c) return;
  c->enabled = false;
  c->sync_enabled(!c->parent || c->parent->effective_enabled());
}
