// The smallest tray program Windows allows: a hidden window and one notification-area icon,
// nothing else. The soak and the figures compare the real tray's start-up time, memory and
// idle CPU with this one under the same Wine. Ends on WM_CLOSE (or WM_ENDSESSION).

#include <windows.h>
#include <shellapi.h>

namespace {

constexpr wchar_t kClassName[] = L"KestraneStressTray";
constexpr UINT kTrayMessage = WM_APP + 1;

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE || message == WM_ENDSESSION) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// A console-subsystem program (the test-program build makes no GUI ones); started from a
// shell under Wine it gets no console window, so it stays comparable with the tray.
int main() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = kClassName;
  if (!RegisterClassExW(&wc)) return 1;
  // A top-level window that is never shown: a message-only window gets no TaskbarCreated
  // and no shell notifications, so it would not be a fair comparison.
  HWND window = CreateWindowExW(0, kClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                nullptr, instance, nullptr);
  if (!window) return 1;

  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = window;
  icon.uID = 1;
  icon.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
  icon.uCallbackMessage = kTrayMessage;
  icon.hIcon = LoadIconW(nullptr, IDI_APPLICATION);  // shared system icon: nothing to free
  lstrcpynW(icon.szTip, L"stress", ARRAYSIZE(icon.szTip));
  if (!Shell_NotifyIconW(NIM_ADD, &icon)) return 1;

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  Shell_NotifyIconW(NIM_DELETE, &icon);
  return 0;
}
