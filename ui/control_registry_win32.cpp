// Creating control windows, the registry from a window back to its control, and the
// routing of control notifications through it.

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <unordered_map>

#include "ui/control_win32.h"
#include "ui/runtime_win32.h"

namespace kestrane::ui::detail {
namespace {

struct Registry {
  // The pointers are borrowed: an entry has to go before its control is deleted, which ~uiControl
  // sees to.
  std::unordered_map<HWND, uiControl*> controls;
  UINT next_control_id = 0;
};

Registry& registry() {
  static Registry r;
  return r;
}

bool route_command(WPARAM wparam, LPARAM lparam) {
  // Menu and accelerator commands carry no window handle, so they are left to the caller.
  if (!lparam) return false;
  uiControl* c = control_from(reinterpret_cast<HWND>(lparam));
  if (!c) return false;
  HandlerScope scope;
  // The control is not used again after this call, because the program's handler may have
  // destroyed it.
  c->on_command(HIWORD(wparam));
  return true;
}

bool route_notify(LPARAM lparam, LRESULT* result) {
  auto* header = reinterpret_cast<NMHDR*>(lparam);
  if (!header) return false;
  uiControl* c = control_from(header->hwndFrom);
  if (!c) return false;
  HandlerScope scope;
  return c->on_notify(header, result);
}

}  // namespace

// Ids run from 100 to 60099 and then repeat, which fits the 16 bits WM_COMMAND has for them.
// Routing goes by window handle, so a repeated id does not confuse it.
HWND create_child(const wchar_t* window_class, std::wstring_view text, DWORD style,
                  DWORD ex_style) {
  // Ids stay clear of IDOK and IDCANCEL, which the dialog manager sends for Enter and Esc.
  const UINT id = 100 + (registry().next_control_id++ % 60000);
  // A string_view need not end in a null character, which CreateWindowExW relies on.
  const std::wstring caption(text);
  HWND hwnd = CreateWindowExW(ex_style, window_class, caption.c_str(),
                              WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, utility_window(),
                              reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), instance(),
                              nullptr);
  // This is the DPI a new uiControl starts with; attach sends another font only when the parent's
  // DPI differs.
  if (hwnd) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(metrics_for(system_dpi()).font), FALSE);
  return hwnd;
}

void register_control(HWND hwnd, uiControl* control) {
  if (hwnd) registry().controls[hwnd] = control;
}

void unregister_control(HWND hwnd) { registry().controls.erase(hwnd); }

void forget_controls() { registry().controls.clear(); }

uiControl* control_from(HWND hwnd) {
  auto& controls = registry().controls;
  auto it = controls.find(hwnd);
  return it == controls.end() ? nullptr : it->second;
}

bool is_toolkit_window(HWND hwnd) {
  uiControl* c = control_from(hwnd);
  return c && c->as_window();
}

// For these two messages `result` becomes 0 even when no control is found; on_notify may then
// replace it.
bool route_control_message(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  switch (msg) {
    case WM_COMMAND:
      *result = 0;
      return route_command(wparam, lparam);
    case WM_NOTIFY:
      *result = 0;
      return route_notify(lparam, result);
    default:
      return false;
  }
}

}  // namespace kestrane::ui::detail
