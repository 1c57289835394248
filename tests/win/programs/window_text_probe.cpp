// Records the text of a window of another process as UTF-8, read without sending that
// window a message, so the text is seen even while the window's thread is blocked.
// Usage: window_text_probe <window handle in decimal> <record file>
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

#include "base/wide_win32.h"

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 3) return 100;
  const auto value = static_cast<uintptr_t>(std::wcstoull(argv[1], nullptr, 10));
  const HWND window = reinterpret_cast<HWND>(value);
  wchar_t text[512] = {};
  const int n = InternalGetWindowText(window, text, 512);
  const std::string record = kestrane::narrow(std::wstring(text, n > 0 ? n : 0));
  FILE* f = _wfopen(argv[2], L"wb");
  if (!f) return 101;
  std::fwrite(record.data(), 1, record.size(), f);
  std::fclose(f);
  return 0;
}
