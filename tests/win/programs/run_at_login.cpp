// Starts what the current user's Run value "QuorvaneUI" names, the way Windows starts it at
// login: the value's text as the whole command line of CreateProcessW, with no application
// name. Exit 0 once the program has started; 2 without the value, 3 when it could not be
// started (the reason on stderr).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int main() {
  const wchar_t* name = L"QuorvaneUI";
  DWORD size = 0;
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &size)) {
    return 2;
  }
  std::vector<wchar_t> command(size / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, command.data(),
                   &size)) {
    return 2;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "CreateProcessW failed: %lu\n", GetLastError());
    return 3;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
