// The top-level window: client size from DPI-scaled pixels, margins, a minimum size that
// follows its content, closing, DPI changes, and the focus that keyboard users expect.

#include "ui/window_win32.h"

#include <algorithm>

#include "base/wide_win32.h"
#include "ui/controls_win32.h"
#include "ui/ui_access.h"

namespace kestrane::ui::detail {
namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;

Size frame_for_client(const uiWindow& w, Size client) {
  RECT r{0, 0, client.width, client.height};
  AdjustWindowRectExForDpi(&r, kStyle, FALSE, kExStyle, w.dpi);
  return {r.right - r.left, r.bottom - r.top};
}

// A window never asks for more than the work area of its monitor.
Size within_work_area(HWND hwnd, Size frame) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
    return frame;
  }
  return {std::min<int>(frame.width, monitor.rcWork.right - monitor.rcWork.left),
          std::min<int>(frame.height, monitor.rcWork.bottom - monitor.rcWork.top)};
}

void restore_focus(uiWindow& w) {
  HWND target = w.last_focus;
  if (!target || !IsWindow(target) || !IsChild(w.hwnd.get(), target)) {
    target = GetNextDlgTabItem(w.hwnd.get(), nullptr, FALSE);
  }
  if (target) SetFocus(target);
}

// A key presses a button the way a click does: the button's parent hears BN_CLICKED and
// routes it to the button's handler inside a handler scope.
void press(HWND button) {
  auto* b = dynamic_cast<uiButton*>(control_from(button));
  if (!b || !b->effective_enabled() || !IsWindowVisible(button)) return;
  SendMessageW(GetParent(button), WM_COMMAND,
               MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(button)), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

void escape(uiWindow& w) {
  if (w.cancel_button) {
    press(w.cancel_button);
    return;
  }
  // What the title bar's close button does.
  SendMessageW(w.hwnd.get(), WM_CLOSE, 0, 0);
}

// Enter presses the focused button, or the default button of the focused entry. An
// editable multi-line entry keeps Enter for a new line.
bool enter(uiWindow& w) {
  HWND focus = GetFocus();
  if (!focus || !IsChild(w.hwnd.get(), focus)) return true;
  uiControl* c = control_from(focus);
  if (dynamic_cast<uiButton*>(c)) {
    press(focus);
  } else if (auto* e = dynamic_cast<uiEntry*>(c)) {
    if (e->default_button) press(e->default_button);
  } else if (dynamic_cast<uiMultilineEntry*>(c) &&
             !(GetWindowLongPtrW(focus, GWL_STYLE) & ES_READONLY)) {
    return false;
  }
  return true;
}

}  // namespace

const wchar_t* const kWindowClass = L"KestraneUiWindow";

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  uiControl* c = control_from(hwnd);
  uiWindow* w = c ? c->as_window() : nullptr;
  if (!w) return DefWindowProcW(hwnd, msg, wparam, lparam);
  switch (msg) {
    case WM_CLOSE: {
      HandlerScope scope;
      if (w->on_closing && w->on_closing(w, w->on_closing_data)) uiControlDestroy(w);
      return 0;
    }
    case WM_ENDSESSION:
      // The session is ending and Windows may end the process once this returns: the
      // window closes now, as its title-bar close would.
      if (wparam) {
        HandlerScope scope;
        if (w->on_closing && w->on_closing(w, w->on_closing_data)) uiControlDestroy(w);
      }
      return 0;
    case WM_SIZE:
      w->relayout();
      return 0;
    case WM_GETMINMAXINFO: {
      const Size frame = within_work_area(hwnd, frame_for_client(*w, w->min_client()));
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize.x = frame.width;
      info->ptMinTrackSize.y = frame.height;
      return 0;
    }
    case WM_DPICHANGED: {
      w->set_dpi(LOWORD(wparam));
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      w->grow_to_minimum();
      w->relayout();
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(hwnd, focus)) w->last_focus = focus;
        break;
      }
      restore_focus(*w);
      return 0;
    case WM_COMMAND:
      // The dialog manager's own Enter and Esc, should one get past take_dialog_key.
      if (HIWORD(wparam) == 0 && LOWORD(wparam) == IDOK) {
        enter(*w);
        return 0;
      }
      if (HIWORD(wparam) == 0 && LOWORD(wparam) == IDCANCEL) {
        escape(*w);
        return 0;
      }
      break;
  }
  LRESULT result = 0;
  if (route_control_message(msg, wparam, lparam, &result)) return result;
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

bool take_dialog_key(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || (msg.wParam != VK_RETURN && msg.wParam != VK_ESCAPE)) {
    return false;
  }
  HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  uiControl* c = root ? control_from(root) : nullptr;
  uiWindow* w = c ? c->as_window() : nullptr;
  if (!w) return false;
  // A held key repeats: one press is one action (a second join or upload would start
  // another elevated program).
  if (msg.lParam & (1L << 30)) return true;
  if (msg.wParam == VK_ESCAPE) {
    escape(*w);
    return true;
  }
  return enter(*w);
}

}  // namespace kestrane::ui::detail

using namespace kestrane::ui::detail;

uiWindow::~uiWindow() {
  // The child's windows go first, while their parent still exists.
  delete child;
  child = nullptr;
}

Size uiWindow::min_size() { return min_client(); }

Size uiWindow::min_client() {
  const Metrics& m = metrics();
  Size s;
  if (child && child->visible) s = child->min_size();
  if (margined) {
    s.width += 2 * m.x(kWindowMargin);
    s.height += 2 * m.y(kWindowMargin);
  }
  return s;
}

void uiWindow::grow_to_minimum() {
  RECT client{};
  GetClientRect(hwnd.get(), &client);
  const Size need = min_client();
  const Size have{client.right - client.left, client.bottom - client.top};
  if (have.width >= need.width && have.height >= need.height) return;
  // Never past the work area of the window's monitor, and never smaller than it is.
  RECT window{};
  GetWindowRect(hwnd.get(), &window);
  const Size grown{std::max(have.width, need.width), std::max(have.height, need.height)};
  Size frame = within_work_area(hwnd.get(), frame_for_client(*this, grown));
  frame.width = std::max<int>(frame.width, window.right - window.left);
  frame.height = std::max<int>(frame.height, window.bottom - window.top);
  // A window that grew past the right or bottom edge moves back onto the screen.
  POINT at{window.left, window.top};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoW(MonitorFromWindow(hwnd.get(), MONITOR_DEFAULTTONEAREST), &monitor)) {
    const RECT& work = monitor.rcWork;
    at.x = std::max<int>(work.left, std::min<int>(at.x, work.right - frame.width));
    at.y = std::max<int>(work.top, std::min<int>(at.y, work.bottom - frame.height));
  }
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  if (at.x == window.left && at.y == window.top) flags |= SWP_NOMOVE;
  SetWindowPos(hwnd.get(), nullptr, at.x, at.y, frame.width, frame.height, flags);
}

void uiWindow::relayout() {
  if (!child || !child->visible) return;
  RECT r{};
  GetClientRect(hwnd.get(), &r);
  if (margined) {
    const Metrics& m = metrics();
    InflateRect(&r, -m.x(kWindowMargin), -m.y(kWindowMargin));
  }
  child->place(r);
  // Moving a container copies its old picture, the controls in it included, to the new
  // place instead of having them drawn again, so a control can go on showing a stale
  // picture. After a relayout the whole window is drawn again.
  RedrawWindow(hwnd.get(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void uiWindow::set_dpi(UINT new_dpi) {
  dpi = new_dpi;
  if (child) child->set_dpi(new_dpi);
}

void uiWindow::sync_enabled(bool) {
  EnableWindow(hwnd.get(), enabled);
  if (child) child->sync_enabled(enabled);
}

void uiWindow::forget_child(uiControl* c) {
  if (child == c) child = nullptr;
}

uiWindow* uiNewWindow(const char* title, int width, int height, int hasMenubar) {
  // There is no menu API here, so a window asked for a menu bar has nothing to put in it
  // and gets none rather than an empty strip.
  (void)hasMenubar;
  HWND hwnd = CreateWindowExW(kExStyle, kWindowClass, widen_c(title).c_str(), kStyle,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              nullptr, nullptr, instance(), nullptr);
  if (!hwnd) return nullptr;
  auto* w = new uiWindow;
  w->hwnd.reset(hwnd);
  w->visible = false;
  w->dpi = GetDpiForWindow(hwnd);
  register_control(hwnd, w);
  const Size frame = frame_for_client(
      *w, {MulDiv(std::max(width, 0), w->dpi, 96), MulDiv(std::max(height, 0), w->dpi, 96)});
  SetWindowPos(hwnd, nullptr, 0, 0, frame.width, frame.height,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return w;
}

char* uiWindowTitle(uiWindow* w) {
  return owned_copy(w ? kestrane::narrow(window_text(w->hwnd.get())) : std::string());
}

void uiWindowSetTitle(uiWindow* w, const char* title) {
  if (w) SetWindowTextW(w->hwnd.get(), widen_c(title).c_str());
}

void uiWindowOnClosing(uiWindow* w, int (*f)(uiWindow* sender, void* data), void* data) {
  if (!w) return;
  w->on_closing = f;
  w->on_closing_data = data;
}

void uiWindowSetChild(uiWindow* w, uiControl* child) {
  if (!w) return;
  if (w->child) w->child->detach();
  w->child = nullptr;
  if (child) {
    child->leave_parent();
    w->child = child;
    child->attach(w, w->hwnd.get());
  }
  w->layout_changed();
}

int uiWindowMargined(uiWindow* w) { return w && w->margined; }

void uiWindowSetCancelButton(uiWindow* w, uiButton* b) {
  if (w) w->cancel_button = b ? b->hwnd.get() : nullptr;
}

void uiWindowSetMargined(uiWindow* w, int margined) {
  if (!w) return;
  w->margined = margined != 0;
  w->layout_changed();
}
