// Says which program the running tray is and who started it, for the installer tests:
// prints two lines, the full path of the program owning the tray's window, and the file
// name of the process that created it ("explorer.exe" when the desktop's shell started it,
// "-" when that process has ended). Exit status 1 when no tray runs.

#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <optional>
#include <string>

#include "base/handle_win32.h"
#include "base/wide_win32.h"
#include "native/tray_window.h"

namespace {

std::optional<PROCESSENTRY32W> process_entry(HANDLE snapshot, DWORD pid) {
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == pid) return entry;
  }
  return std::nullopt;
}

}  // namespace

int main() {
  HWND tray = FindWindowW(TRAY_WINDOW_CLASS, nullptr);
  DWORD pid = 0;
  if (!tray || !GetWindowThreadProcessId(tray, &pid)) {
    std::fputs("no tray window\n", stderr);
    return 1;
  }
  std::wstring image(MAX_PATH * 4, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  kestrane::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process || !QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) {
    std::fputs("cannot read the tray's program path\n", stderr);
    return 1;
  }
  image.resize(size);
  kestrane::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) {
    std::fputs("no process snapshot\n", stderr);
    return 1;
  }
  const auto tray_entry = process_entry(snapshot.get(), pid);
  const auto parent =
      tray_entry ? process_entry(snapshot.get(), tray_entry->th32ParentProcessID) : std::nullopt;
  std::printf("%s\n%s\n", kestrane::narrow(image).c_str(),
              parent ? kestrane::narrow(parent->szExeFile).c_str() : "-");
  return 0;
}
