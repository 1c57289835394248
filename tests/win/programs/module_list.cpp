// Lists the modules (the exe and every DLL) loaded in the process that owns a top-level
// window of a given class, one full path per line in UTF-8, then "end". With --version it
// also loads, into this process, the comctl32.dll file that the other process loaded and
// prints what that file's DllGetVersion says: "comctl32 <major>.<minor>" ("comctl32 none"
// when the other process has not loaded one).
//
//   module_list CLASS [--version]      exit 0; 2 when no such window; 3 when the process
//                                      cannot be read

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

bool is_comctl32(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return _wcsicmp(name.c_str(), L"comctl32.dll") == 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 64;
  const bool version = argc > 2 && std::wcscmp(argv[2], L"--version") == 0;
  HWND window = FindWindowW(argv[1], nullptr);
  if (!window) return 2;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!process) return 3;
  std::vector<HMODULE> modules(1024);
  DWORD needed = 0;
  if (!EnumProcessModulesEx(process, modules.data(),
                            static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed,
                            LIST_MODULES_ALL)) {
    return 3;
  }
  modules.resize(std::min<size_t>(modules.size(), needed / sizeof(HMODULE)));
  std::wstring comctl32;
  for (HMODULE m : modules) {
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameExW(process, m, path, MAX_PATH * 2);
    if (n == 0) continue;
    const std::wstring p(path, n);
    if (is_comctl32(p)) comctl32 = p;
    std::printf("%s\n", utf8(p).c_str());
  }
  CloseHandle(process);
  if (version) {
    if (comctl32.empty()) {
      std::printf("comctl32 none\n");
    } else {
      HMODULE lib = LoadLibraryExW(comctl32.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      auto get = lib ? reinterpret_cast<DLLGETVERSIONPROC>(
                           reinterpret_cast<void*>(GetProcAddress(lib, "DllGetVersion")))
                     : nullptr;
      DLLVERSIONINFO info{};
      info.cbSize = sizeof info;
      if (get && SUCCEEDED(get(&info))) {
        std::printf("comctl32 %lu.%lu\n", info.dwMajorVersion, info.dwMinorVersion);
      } else {
        std::printf("comctl32 unreadable\n");
      }
    }
  }
  std::printf("end\n");
  std::fflush(stdout);
  return 0;
}
