// Lists the modules (the exe and every DLL) loaded in the process that owns a top-level
// window of a given class, in load order, one full path per line in UTF-8, then "end".
// With --version it also asks the comctl32.dll that the process has loaded for its version,
// calling that module's DllGetVersion inside the process (a thread started there), and
// prints "comctl32 <major>.<minor>" before "end" ("comctl32 none" when it has not loaded
// one, "comctl32 unreadable" when the call failed).
//
//   module_list CLASS [--version]      exit 0; 2 when no such window; 3 when the process
//                                      cannot be read

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

template <typename T>
bool read(HANDLE process, const unsigned char* at, T* out, size_t size = sizeof(T)) {
  SIZE_T got = 0;
  return ReadProcessMemory(process, at, out, size, &got) && got == size;
}

// The address of an exported function of a module loaded in another process, read from
// that module's export directory there.
const unsigned char* remote_export(HANDLE process, HMODULE module, const char* name) {
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  IMAGE_DOS_HEADER dos{};
  IMAGE_NT_HEADERS nt{};
  if (!read(process, base, &dos) || !read(process, base + dos.e_lfanew, &nt)) return nullptr;
  const IMAGE_DATA_DIRECTORY dir =
      nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  IMAGE_EXPORT_DIRECTORY exports{};
  if (dir.VirtualAddress == 0 || !read(process, base + dir.VirtualAddress, &exports)) {
    return nullptr;
  }
  std::vector<DWORD> names(exports.NumberOfNames);
  std::vector<WORD> ordinals(exports.NumberOfNames);
  if (names.empty() ||
      !read(process, base + exports.AddressOfNames, names.data(), names.size() * 4) ||
      !read(process, base + exports.AddressOfNameOrdinals, ordinals.data(),
            ordinals.size() * 2)) {
    return nullptr;
  }
  const size_t length = std::strlen(name) + 1;
  for (size_t i = 0; i < names.size(); ++i) {
    std::vector<char> candidate(length);
    if (!read(process, base + names[i], candidate.data(), length)) continue;
    if (std::memcmp(candidate.data(), name, length) != 0) continue;
    DWORD rva = 0;
    if (!read(process, base + exports.AddressOfFunctions + 4 * ordinals[i], &rva)) {
      return nullptr;
    }
    return base + rva;
  }
  return nullptr;
}

// DllGetVersion of `module`, called on a thread of that process (its signature is a
// thread procedure's: one pointer in, a 32-bit result out).
bool remote_dll_version(HANDLE process, HMODULE module, DLLVERSIONINFO* info) {
  const unsigned char* get = remote_export(process, module, "DllGetVersion");
  if (!get) return false;
  void* remote = VirtualAllocEx(process, nullptr, sizeof *info, MEM_COMMIT | MEM_RESERVE,
                                PAGE_READWRITE);
  if (!remote) return false;
  *info = DLLVERSIONINFO{};
  info->cbSize = sizeof *info;
  bool ok = false;
  if (WriteProcessMemory(process, remote, info, sizeof *info, nullptr)) {
    HANDLE thread = CreateRemoteThread(
        process, nullptr, 0,
        reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<uintptr_t>(get)), remote, 0,
        nullptr);
    if (thread) {
      DWORD result = 1;
      ok = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0 &&
           GetExitCodeThread(thread, &result) && result == S_OK &&
           read(process, static_cast<const unsigned char*>(remote), info);
      CloseHandle(thread);
    }
  }
  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  return ok;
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
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ |
                                   PROCESS_VM_WRITE | PROCESS_VM_OPERATION |
                                   PROCESS_CREATE_THREAD,
                               FALSE, pid);
  if (!process) return 3;
  std::vector<HMODULE> modules(1024);
  DWORD needed = 0;
  if (!EnumProcessModulesEx(process, modules.data(),
                            static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed,
                            LIST_MODULES_ALL)) {
    return 3;
  }
  modules.resize(std::min<size_t>(modules.size(), needed / sizeof(HMODULE)));
  HMODULE comctl32 = nullptr;
  for (HMODULE m : modules) {
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameExW(process, m, path, MAX_PATH * 2);
    if (n == 0) continue;
    const std::wstring p(path, n);
    if (is_comctl32(p)) comctl32 = m;
    std::printf("%s\n", utf8(p).c_str());
  }
  if (version) {
    DLLVERSIONINFO info{};
    if (!comctl32) {
      std::printf("comctl32 none\n");
    } else if (remote_dll_version(process, comctl32, &info)) {
      std::printf("comctl32 %lu.%lu\n", info.dwMajorVersion, info.dwMinorVersion);
    } else {
      std::printf("comctl32 unreadable\n");
    }
  }
  CloseHandle(process);
  std::printf("end\n");
  std::fflush(stdout);
  return 0;
}
