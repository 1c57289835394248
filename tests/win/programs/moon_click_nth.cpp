// Clicks the nth button (counted from 0) whose text is exactly TEXT among the descendants
// of the top-level window titled TITLE. kdriver clicks the first match only; the moon list
// has one " 退出 " per row.
// Usage: moon_click_nth TITLE TEXT N
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

struct Search {
  std::wstring text;
  std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND child, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  wchar_t cls[16] = {};
  GetClassNameW(child, cls, 16);
  if (_wcsicmp(cls, L"Button") != 0) return TRUE;
  const int length = GetWindowTextLengthW(child);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(child, text.data(), length + 1)));
  if (text == search->text) search->found.push_back(child);
  return TRUE;
}

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 4) {
    std::fprintf(stderr, "usage: moon_click_nth TITLE TEXT N\n");
    return 2;
  }
  HWND window = FindWindowW(nullptr, argv[1]);
  if (!window) {
    std::fprintf(stderr, "moon_click_nth: no window\n");
    return 1;
  }
  Search search{argv[2], {}};
  EnumChildWindows(window, collect, reinterpret_cast<LPARAM>(&search));
  const size_t n = static_cast<size_t>(_wtoi(argv[3]));
  if (n >= search.found.size()) {
    std::fprintf(stderr, "moon_click_nth: %zu matching buttons\n", search.found.size());
    return 1;
  }
  // Posted, like kdriver's click: the handler may block while an elevated program runs.
  PostMessageW(search.found[n], BM_CLICK, 0, 0);
  return 0;
}
