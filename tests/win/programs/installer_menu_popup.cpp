// Watches for a popup menu of any process, for the installer tests (menus themselves are
// per process under Wine, but the popup's window, class "#32768", is visible to all).
//
//   installer_menu_popup wait MS      exit 0 once a popup menu is visible, 1 after MS ms
//   installer_menu_popup dismiss MS   presses Escape in the visible popup; exit 0 once
//                                     none is visible, 1 after MS ms
//
// Ownerless "#32768" windows can exist hidden, so every window of the class is checked.

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

HWND visible_popup() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND window, LPARAM out) -> BOOL {
        wchar_t cls[16] = {};
        GetClassNameW(window, cls, 16);
        if (std::wcscmp(cls, L"#32768") == 0 && IsWindowVisible(window)) {
          *reinterpret_cast<HWND*>(out) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

template <typename Done>
bool wait_for(DWORD ms, Done done) {
  const ULONGLONG deadline = GetTickCount64() + ms;
  while (!done()) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(50);
  }
  return true;
}

}  // namespace

// Test programs are linked with a plain main; the UTF-16 arguments come from the
// command line itself.
int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 2;
  if (argc != 3 || !std::iswdigit(argv[2][0])) {
    std::fputs("usage: installer_menu_popup wait|dismiss MS\n", stderr);
    return 2;
  }
  const std::wstring cmd = argv[1];
  const DWORD ms = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  if (cmd == L"wait") return wait_for(ms, [] { return visible_popup() != nullptr; }) ? 0 : 1;
  if (cmd == L"dismiss") {
    if (HWND popup = visible_popup()) {
      PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
      PostMessageW(popup, WM_KEYUP, VK_ESCAPE, 0);
    }
    return wait_for(ms, [] { return visible_popup() == nullptr; }) ? 0 : 1;
  }
  std::fputs("usage: installer_menu_popup wait|dismiss MS\n", stderr);
  return 2;
}
