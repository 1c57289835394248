// The soak's and the figures' eyes and hands on the Windows side: it reads another
// process's resource figures and drives the tray's window, answering one line per request
// so the caller pays for Wine's start-up once, not per sample.
//
// Requests on standard input, one per line (answers on standard output, flushed):
//   sample IMAGE.exe     {"pid":..,"gdi":..,"user":..,"windows":..,"handles":..,
//                        "working_set_kb":..,"private_kb":..,"pagefile_kb":..,"cpu_ms":..}
//                        for the newest process of that image; "gdi"/"user" are null where
//                        GetGuiResources is not implemented (Wine), "windows" counts its
//                        top-level and child windows, "instances" the processes of that
//                        image; "none" when no such process runs
//   sample-window CLASS  the same for the process owning the top-level window of that
//                        class (the tray, not a dialog started from the same executable)
//   find CLASS MS        "found" as soon as a top-level window of that class exists
//                        (checked every 2 ms), "timeout" after MS milliseconds
//   post CLASS N         posts WM_COMMAND N to that window: "posted", or "no window"
//   until-clip CLASS N TEXT MS   (TEXT without spaces)
//                        posts WM_COMMAND N every 10 ms until the clipboard holds TEXT:
//                        "hit", or "timeout"
//   menu CLASS MS        opens that window's popup menu as a click on the tray icon does
//                        (the tray's icon message): "open" as soon as a visible popup
//                        menu exists (checked every 2 ms; it is then closed with Escape),
//                        "timeout" after MS milliseconds, or "no window"
//   quit
// It prints "ready" first.

#include <windows.h>
#include <shellapi.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "native/tray_window.h"

namespace {

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (h_) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

std::wstring widen(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

void answer(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The highest process ID of that image name (the most recently started one under Wine),
// and how many processes have that name.
DWORD find_process(const std::wstring& image, unsigned long* instances) {
  OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.get()) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL ok = Process32FirstW(snapshot.get(), &entry); ok;
       ok = Process32NextW(snapshot.get(), &entry)) {
    if (_wcsicmp(entry.szExeFile, image.c_str()) != 0) continue;
    ++*instances;
    if (entry.th32ProcessID > found) found = entry.th32ProcessID;
  }
  return found;
}

std::string gui_count(HANDLE process, DWORD kind) {
  SetLastError(0);
  const DWORD count = GetGuiResources(process, kind);
  if (count == 0 && GetLastError() != 0) return "null";
  return std::to_string(count);
}

BOOL CALLBACK count_child(HWND, LPARAM counter) {
  ++*reinterpret_cast<unsigned long*>(counter);
  return TRUE;
}

struct WindowCount {
  DWORD pid;
  unsigned long count;
};

BOOL CALLBACK count_top_level(HWND window, LPARAM param) {
  auto* counted = reinterpret_cast<WindowCount*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == counted->pid) {
    ++counted->count;
    EnumChildWindows(window, count_child, reinterpret_cast<LPARAM>(&counted->count));
  }
  return TRUE;
}

unsigned long window_count(DWORD pid) {
  WindowCount counted{pid, 0};
  EnumWindows(count_top_level, reinterpret_cast<LPARAM>(&counted));
  return counted.count;
}

std::wstring image_of(DWORD pid) {
  OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  wchar_t path[MAX_PATH];
  DWORD size = MAX_PATH;
  if (!process.get() || !QueryFullProcessImageNameW(process.get(), 0, path, &size)) return L"";
  const wchar_t* name = std::wcsrchr(path, L'\\');
  return name ? name + 1 : path;
}

std::string sample_pid(DWORD pid, unsigned long instances) {
  if (pid == 0) return "none";
  OwnedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!process.get()) return "none";

  DWORD handles = 0;
  GetProcessHandleCount(process.get(), &handles);
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(process.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                       sizeof memory);
  FILETIME created, ended, kernel, user;
  unsigned long long cpu_100ns = 0;
  if (GetProcessTimes(process.get(), &created, &ended, &kernel, &user)) {
    auto value = [](const FILETIME& t) {
      return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    cpu_100ns = value(kernel) + value(user);
  }
  char line[400];
  std::snprintf(line, sizeof line,
                "{\"pid\":%lu,\"instances\":%lu,\"gdi\":%s,\"user\":%s,\"windows\":%lu,\"handles\":%lu,"
                "\"working_set_kb\":%llu,\"private_kb\":%llu,\"pagefile_kb\":%llu,"
                "\"cpu_ms\":%llu}",
                static_cast<unsigned long>(pid), instances, gui_count(process.get(), GR_GDIOBJECTS).c_str(),
                gui_count(process.get(), GR_USEROBJECTS).c_str(), window_count(pid),
                static_cast<unsigned long>(handles),
                static_cast<unsigned long long>(memory.WorkingSetSize / 1024),
                static_cast<unsigned long long>(memory.PrivateUsage / 1024),
                static_cast<unsigned long long>(memory.PagefileUsage / 1024), cpu_100ns / 10000);
  return line;
}

std::string sample(const std::wstring& image) {
  unsigned long instances = 0;
  const DWORD pid = find_process(image, &instances);
  return sample_pid(pid, instances);
}

std::string sample_window(const std::wstring& class_name) {
  DWORD pid = 0;
  if (HWND window = FindWindowW(class_name.c_str(), nullptr)) {
    GetWindowThreadProcessId(window, &pid);
  }
  if (pid == 0) return "none";
  unsigned long instances = 0;
  find_process(image_of(pid), &instances);
  return sample_pid(pid, instances);
}

std::string find_window(const std::wstring& class_name, DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  do {
    if (FindWindowW(class_name.c_str(), nullptr)) return "found";
    Sleep(2);
  } while (GetTickCount64() < deadline);
  return "timeout";
}

std::optional<std::wstring> clipboard_text() {
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::wstring> text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

std::string until_clipboard(const std::wstring& class_name, WPARAM command,
                            const std::wstring& wanted, DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  do {
    if (HWND window = FindWindowW(class_name.c_str(), nullptr)) {
      PostMessageW(window, WM_COMMAND, command, 0);
    }
    Sleep(10);
    if (clipboard_text() == wanted) return "hit";
  } while (GetTickCount64() < deadline);
  return "timeout";
}

std::string open_menu(const std::wstring& class_name, unsigned long ms) {
  HWND window = FindWindowW(class_name.c_str(), nullptr);
  if (!window) return "no window";
  // A left click as a shell speaking NOTIFYICON_VERSION_4 reports it: NIN_SELECT in the low
  // word of lParam, the point to open at in wParam.
  POINT cursor{};
  GetCursorPos(&cursor);
  PostMessageW(window, TRAY_CALLBACK_MESSAGE, MAKEWPARAM(cursor.x, cursor.y),
               MAKELPARAM(NIN_SELECT, 0));
  const ULONGLONG deadline = GetTickCount64() + ms;
  do {
    HWND popup = FindWindowW(L"#32768", nullptr);
    if (popup && IsWindowVisible(popup)) {
      PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
      return "open";
    }
    Sleep(2);
  } while (GetTickCount64() < deadline);
  return "timeout";
}

}  // namespace

int main() {
  answer("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream in(line);
    std::string verb, a, b;
    in >> verb;
    if (verb == "quit") return 0;
    if (verb == "sample-window" && in >> a) {
      answer(sample_window(widen(a)));
    } else if (verb == "sample" && in >> a) {
      answer(sample(widen(a)));
    } else if (verb == "find" && in >> a >> b) {
      answer(find_window(widen(a), std::strtoul(b.c_str(), nullptr, 10)));
    } else if (verb == "post" && in >> a >> b) {
      HWND window = FindWindowW(widen(a).c_str(), nullptr);
      answer(window && PostMessageW(window, WM_COMMAND, std::strtoul(b.c_str(), nullptr, 10), 0)
                 ? "posted"
                 : "no window");
    } else if (verb == "menu" && in >> a >> b) {
      answer(open_menu(widen(a), std::strtoul(b.c_str(), nullptr, 10)));
    } else if (verb == "until-clip" && in >> a >> b) {
      std::string text, ms;
      in >> text >> ms;
      answer(until_clipboard(widen(a), std::strtoul(b.c_str(), nullptr, 10), widen(text),
                             std::strtoul(ms.c_str(), nullptr, 10)));
    } else {
      answer("bad request");
    }
  }
  return 0;
}
