// Start-up and shut-down, the message loop, and the two window classes of the runtime:
// the hidden utility window and the plain container that boxes and groups are made of.

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/delay_load_win32.h"
#include "base/handle_win32.h"
#include "base/win32_error.h"
#include "ui/controls_win32.h"
#include "ui/runtime_win32.h"
#include "ui/window_win32.h"

namespace kestrane::ui::detail {
namespace {

constexpr const wchar_t* kUtilityClass = L"KestraneUiUtility";

struct Runtime {
  bool initialised = false;
  bool com_initialised = false;
  UniqueWindow utility;
};

Runtime& runtime() {
  static Runtime r;
  return r;
}

LRESULT CALLBACK utility_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_TIMER:
      on_timer_message(wparam);
      return 0;
    case WM_QUERYENDSESSION:
      return answer_end_session();
  }
  LRESULT result = 0;
  if (route_control_message(msg, wparam, lparam, &result)) return result;
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT CALLBACK container_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (route_control_message(msg, wparam, lparam, &result)) return result;
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// "<what>: error <code>", with the system's text in parentheses when it has one.
std::string last_error_text(const char* what) {
  const DWORD code = GetLastError();
  std::string text = std::string(what) + ": error " + std::to_string(code);
  if (const std::optional<std::string> message = system_message(code)) {
    text += " (" + *message + ")";
  }
  return text;
}

bool register_class(const wchar_t* name, WNDPROC proc, HICON icon) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = name;
  wc.hIcon = icon;
  if (RegisterClassExW(&wc)) return true;
  return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

const wchar_t* const kContainerClass = L"KestraneUiContainer";

HINSTANCE instance() { return GetModuleHandleW(nullptr); }

HWND utility_window() { return runtime().utility.get(); }

}  // namespace kestrane::ui::detail

using namespace kestrane::ui::detail;

const char* uiInit(uiInitOptions* options) {
  Runtime& r = runtime();
  if (r.initialised) return owned_copy("uiInit: the toolkit is already initialised");

  // Common controls and COM are delay-loaded: load them now, so that a library that is
  // missing ends the dialog through its init failure instead of a failed call later on.
  if (const std::optional<std::string> missing = kestrane::load_delayed_libraries()) {
    return owned_copy("uiInit: " + *missing);
  }

  // The open-file dialog is a COM object.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  r.com_initialised = SUCCEEDED(com);

  INITCOMMONCONTROLSEX icc{};
  icc.dwSize = sizeof icc;
  icc.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
  if (!InitCommonControlsEx(&icc)) return owned_copy(last_error_text("InitCommonControlsEx"));

  // The executable's first icon is its application icon by convention.
  HICON icon = LoadIconW(instance(), MAKEINTRESOURCEW(1));
  if (!icon) icon = LoadIconW(nullptr, IDI_APPLICATION);
  if (!register_class(kUtilityClass, utility_proc, nullptr) ||
      !register_class(kContainerClass, container_proc, nullptr) ||
      !register_class(kWindowClass, window_proc, icon)) {
    return owned_copy(last_error_text("RegisterClassExW"));
  }
  HWND utility = CreateWindowExW(0, kUtilityClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                 nullptr, instance(), nullptr);
  if (!utility) return owned_copy(last_error_text("CreateWindowExW"));
  r.utility.reset(utility);
  r.initialised = true;
  return nullptr;
}

void uiUninit(void) {
  Runtime& r = runtime();
  stop_timers();
  r.utility.reset();
  forget_controls();
  release_metrics();
  if (r.com_initialised) CoUninitialize();
  r.com_initialised = false;
  r.initialised = false;
}

void uiFreeInitError(const char* err) { std::free(const_cast<char*>(err)); }

void uiMain(void) {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Enter and Esc press our buttons before the dialog manager can turn them into IDOK
    // and IDCANCEL (or, in a multi-line edit, into a WM_CLOSE of its container).
    if (take_dialog_key(msg)) continue;
    // The dialog manager gives Tab, Shift+Tab and the arrow keys their usual meaning in
    // our windows, which are not dialogs.
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (root && is_toolkit_window(root) && IsDialogMessageW(root, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void uiQuit(void) { PostQuitMessage(0); }
