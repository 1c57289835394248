#pragma once
// A popup menu as lines of text, for kdriver's tray-menu: one line per item, in menu order,
// each submenu's children right after its own line:
//   ID TAB DEPTH TAB KIND TAB FLAGS TAB TEXT
// KIND is entry, submenu or separator; FLAGS holds c (checked) and d (disabled), or "-";
// the text's backslashes, tabs and line breaks are escaped as \\ \t \r \n.

#include <windows.h>

#include <string>

namespace kdriver_menu {

inline std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

inline std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// False when the menu cannot be read from here (a menu of another process, under Wine).
inline bool describe(HMENU menu, int depth, std::string& out) {
  const int count = GetMenuItemCount(menu);
  if (count < 0) return false;
  for (int i = 0; i < count; ++i) {
    wchar_t text[512] = {};
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_STRING;
    item.dwTypeData = text;
    item.cch = 511;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &item)) return false;
    const bool separator = (item.fType & MFT_SEPARATOR) != 0;
    std::string flags;
    if (item.fState & MFS_CHECKED) flags += "c";
    if (item.fState & MFS_DISABLED) flags += "d";
    out += std::to_string(item.wID) + "\t" + std::to_string(depth) + "\t" +
           (separator ? "separator" : item.hSubMenu ? "submenu" : "entry") + "\t" +
           (flags.empty() ? "-" : flags) + "\t" + escaped(utf8(text)) + "\n";
    if (item.hSubMenu && !describe(item.hSubMenu, depth + 1, out)) return false;
  }
  return true;
}

// The visible popup menu window of a process, or null.
inline HWND visible_popup_of(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } search{pid, nullptr};
  EnumWindows(
      [](HWND w, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        wchar_t cls[16] = {};
        GetClassNameW(w, cls, 16);
        if (owner == s->pid && lstrcmpW(cls, L"#32768") == 0 && IsWindowVisible(w)) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace kdriver_menu
