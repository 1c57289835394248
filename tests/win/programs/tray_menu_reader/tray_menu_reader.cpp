// Loaded into the tray's process by kdriver's tray-menu where a menu cannot be read from
// another process (Wine keeps menus per process). Once loaded it reads the popup menu that
// kdriver has opened, writes it (see describe_menu.h) to this DLL's own path with ".txt"
// appended, and unloads itself. kdriver loads a fresh copy under a new name for each read.

#include <windows.h>

#include <string>

#include "describe_menu.h"

namespace {

DWORD WINAPI read_menu(LPVOID module_pointer) {
  auto module = static_cast<HMODULE>(module_pointer);
  wchar_t self[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(module, self, MAX_PATH);
  std::string out;
  bool read = false;
  if (length > 0 && length < MAX_PATH) {
    HWND popup = kdriver_menu::visible_popup_of(GetCurrentProcessId());
    const auto menu = popup ? reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0))
                            : nullptr;
    read = menu && kdriver_menu::describe(menu, 0, out);
    if (!read) out = popup ? "error: cannot read the popup menu\n" : "error: no popup menu\n";
    // Written under another name first: kdriver takes the file only when it is complete.
    const std::wstring result = std::wstring(self) + L".txt";
    const std::wstring partial = result + L".part";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
      CloseHandle(file);
      MoveFileExW(partial.c_str(), result.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
  }
  FreeLibraryAndExitThread(module, read ? 0 : 1);
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(module);
    // Not in DllMain itself: the loader lock is held here.
    if (HANDLE thread = CreateThread(nullptr, 0, read_menu, module, 0, nullptr)) CloseHandle(thread);
  }
  return TRUE;
}
