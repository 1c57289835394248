// A window for kdriver to drive in its own end-to-end test: a label, a single-line and a
// multi-line edit, a button and a disabled button. Each thing it notices is one line on
// stdout (UTF-8), so the test can tell what arrived and how often:
//   changed ID: TEXT    an EN_CHANGE from edit ID, with the edit's text then
//   clicked: TEXT       the button, with the single-line edit's text
//   key VK              a key that reached the single-line edit
//   closed              WM_CLOSE; the program then ends with status 0
// Started with the argument "tray" it is a stand-in for the tray instead: a hidden window
// of the tray's class that reports "command N" for each WM_COMMAND.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/wide_win32.h"
#include "native/tray_window.h"

namespace {

constexpr wchar_t kTitle[] = L"kdriver 测试窗口";
constexpr wchar_t kTrayClass[] = TRAY_WINDOW_CLASS;
constexpr int kLabel = 100, kLine = 101, kMulti = 102, kButton = 103, kDisabled = 104;
WNDPROC g_edit_procedure = nullptr;

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return kestrane::narrow(text);
}

LRESULT CALLBACK edit_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_KEYDOWN) say("key " + std::to_string(wparam));
  return CallWindowProcW(g_edit_procedure, window, message, wparam, lparam);
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND: {
      if (lparam == 0 && HIWORD(wparam) == 0 && LOWORD(wparam) >= 1000) {
        say("command " + std::to_string(LOWORD(wparam)));
        return 0;
      }
      const int id = LOWORD(wparam);
      if (HIWORD(wparam) == EN_CHANGE && (id == kLine || id == kMulti))
        say("changed " + std::to_string(id) + ": " + text_of(GetDlgItem(window, id)));
      if (HIWORD(wparam) == BN_CLICKED && id == kButton)
        say("clicked: " + text_of(GetDlgItem(window, kLine)));
      return 0;
    }
    case WM_CLOSE:
      say("closed");
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int y, int h) {
  return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 10, y, 300, h, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                         nullptr);
}

}  // namespace

int run_loop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  const bool tray = argc > 1 && std::strcmp(argv[1], "tray") == 0;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = tray ? kTrayClass : L"KdriverTarget";
  if (!RegisterClassExW(&wc)) return 2;
  if (tray) {
    if (!CreateWindowExW(0, kTrayClass, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                         nullptr))
      return 2;
    say("ready");
    return run_loop();
  }
  HWND window = CreateWindowExW(0, wc.lpszClassName, kTitle, WS_OVERLAPPEDWINDOW, 100, 100, 340,
                                260, nullptr, nullptr, wc.hInstance, nullptr);
  if (!window) return 2;
  child(window, L"STATIC", L"等待中", 0, kLabel, 10, 20);
  HWND line = child(window, L"EDIT", L"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kLine, 35, 22);
  child(window, L"EDIT", L"", WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN, kMulti, 62, 60);
  child(window, L"BUTTON", L" 确定 ", WS_TABSTOP | BS_PUSHBUTTON, kButton, 128, 26);
  HWND disabled = child(window, L"BUTTON", L"禁用", WS_TABSTOP | BS_PUSHBUTTON, kDisabled, 160, 26);
  EnableWindow(disabled, FALSE);
  g_edit_procedure = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(line, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_procedure)));
  ShowWindow(window, SW_SHOW);
  SetFocus(line);
  say("ready");
  return run_loop();
}
