// kdriver: drives Kestrane's windows from another process for the end-to-end tests. Results
// go to stdout as UTF-8; a failure exits non-zero with the reason on stderr.
//
//   kdriver COMMAND ARGS...   one command, then the program ends (for the shell)
//   kdriver serve             commands from stdin, one per line, until stdin ends: the
//                             arguments are separated by tabs, with backslash, tab, CR and
//                             LF written \\ \t \r \n. Each answer on stdout is a line
//                             "CODE OUT_BYTES ERR_BYTES", then those bytes of stdout and of
//                             stderr as the one-shot form would have written them.
//
//   kdriver ping              answers "pong" (a started driver shows it is listening)
//   kdriver tray-command N | tray-window | tray-wait [ms] | tray-close | tray-tip
//   kdriver tray-menu [ms]    opens the tray's popup menu as a second start of the program
//                             does, prints it (see tray_menu_reader/describe_menu.h) and closes
//                             it again
//   kdriver clipboard-get | clipboard-set TEXT | clipboard-seq | setting-change AREA
//   kdriver list-windows | wait-window TITLE [ms] | wait-gone TITLE [ms] | window-exists TITLE
//   kdriver controls TITLE | get-text TITLE INDEX | set-text TITLE INDEX TEXT
//   kdriver click TITLE BUTTON_TEXT | close-window TITLE | key TITLE VK
//   kdriver exit-code TITLE [ms]   prints "watching", then the exit code of the window's
//                                  process once it has ended (run it in the background)
//   kdriver watch TITLE            (serve) holds the window's process; prints a number N
//   kdriver watch-exit N [ms]      (serve) the exit code of watched process N once it ended
//   kdriver processes EXE_NAME     the IDs of the running processes of that file name
//   kdriver acc-names TITLE        every control that can take the focus, as a screen reader
//                                  names it: "INDEX\tCLASS\tTEXT\tNAME" per line
//   kdriver focus TITLE            the control that has the focus of the window's thread:
//                                  "INDEX\tCLASS\tTEXT\tNAME", or "none"
//   kdriver focus-to TITLE INDEX   gives that control the focus, as Tab would
//   kdriver live-events TITLE N [ms]  prints "watching", then the text of each live region
//                                  of the window's process that announces a change, until N
//                                  have (run it in the background)
//   kdriver tray-key-menu X Y [ms] opens the tray's menu as the keyboard does, anchored at
//                                  (X, Y); prints the popup's rectangle and closes it
//   kdriver end-session [TITLE]    WM_QUERYENDSESSION (prints the answer), then WM_ENDSESSION,
//                                  to the tray or to the window of that title
//   kdriver query-end-session | post-end-session   the two halves of end-session, to the tray
//   kdriver tray-send-command N    WM_COMMAND N sent (not posted): done when this returns
//   kdriver tray-post MSG WPARAM LPARAM   posts a message to the tray's window (numbers)
//   kdriver tray-hold-refresh      suspends the tray's refresh thread (found by its name) for
//                                  the rest of the tray's life; prints "held"
//   kdriver shell-start | shell-log  (serve) a stand-in notification area that logs each
//                                  icon call as "ADD|MODIFY|DELETE|... <window in hex>"
//   kdriver foreground             the title of the foreground window (an empty line if none)
//   kdriver minimize TITLE | show-state TITLE   minimises the window | prints "minimized",
//                                  "shown" or "hidden"
//
// TITLE is a top-level window's exact title; INDEX counts the window's descendants in the
// order `controls` lists them.

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <oleacc.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

#include "base/accessible_win32.h"
#include "base/handle_win32.h"
#include "base/wide_win32.h"
#include "native/tray.h"
#include "native/tray_window.h"
#include "tray_menu_reader/describe_menu.h"

using kestrane::kIidIAccessible;
using kestrane::narrow;
using kestrane::widen;

namespace {

constexpr wchar_t kTrayClass[] = TRAY_WINDOW_CLASS;
constexpr UINT kMessageTimeoutMs = 5000;
constexpr DWORD kDefaultWaitMs = 10000;

// What the current command has to say; the one-shot form writes it to its streams, the
// serving form frames it as one answer.
std::string g_out, g_err;
bool g_serving = false;

int fail(const std::string& reason) {
  g_err += "kdriver: " + reason + "\n";
  return 1;
}

void print(const std::string& text) { g_out += text; }

void write_all(FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

// The one-shot form shows what it has so far at once (for a watcher run in the background).
void flush_now() {
  if (g_serving) return;
  write_all(stdout, g_out);
  write_all(stderr, g_err);
  g_out.clear();
  g_err.clear();
}

std::optional<long long> parse_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

// A hidden top-level window for Kestrane's tray; a message-only one is looked for too, so
// the driver keeps working whichever way the tray makes its window.
HWND find_tray() {
  if (HWND w = FindWindowW(kTrayClass, nullptr)) return w;
  return FindWindowExW(HWND_MESSAGE, nullptr, kTrayClass, nullptr);
}

std::wstring window_text(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                           &length))
    return {};
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, kMessageTimeoutMs, &copied))
    return {};
  text.resize(std::min<std::size_t>(copied, length));
  return text;
}

std::wstring class_name(HWND window) {
  wchar_t name[256] = {};
  const int n = GetClassNameW(window, name, 256);
  return std::wstring(name, n > 0 ? n : 0);
}

std::vector<HWND> top_level_windows() {
  std::vector<HWND> all;
  EnumWindows(
      [](HWND w, LPARAM out) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(out)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// A visible window wins over a hidden one of the same title (a dialog over its own
// hidden helper windows).
HWND find_window(const std::wstring& title) {
  HWND hidden = nullptr;
  for (HWND w : top_level_windows()) {
    if (window_text(w) != title) continue;
    if (IsWindowVisible(w)) return w;
    if (!hidden) hidden = w;
  }
  return hidden;
}

// A window has appeared for a user once it is shown: a window that is still hidden may be
// half made, without the handlers that answer a click or a close.
HWND find_shown_window(const std::wstring& title) {
  HWND w = find_window(title);
  return w && IsWindowVisible(w) ? w : nullptr;
}

// Every descendant, depth first in the order Windows keeps them: stable for one window.
std::vector<HWND> descendants(HWND window) {
  std::vector<HWND> all;
  EnumChildWindows(
      window,
      [](HWND w, LPARAM out) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(out)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

bool wait_for(DWORD timeout_ms, const auto& done) {
  const ULONGLONG until = GetTickCount64() + timeout_ms;
  while (!done()) {
    if (GetTickCount64() >= until) return false;
    Sleep(50);
  }
  return true;
}

// One line per control: tabs separate the fields, and the text's own tabs, line breaks
// and backslashes are escaped (as in a menu's description) so a line is always one control.
using kdriver_menu::escaped;

std::optional<UINT> virtual_key(const std::string& name) {
  static const struct {
    const char* name;
    UINT vk;
  } names[] = {{"RETURN", VK_RETURN}, {"ENTER", VK_RETURN}, {"ESCAPE", VK_ESCAPE},
               {"TAB", VK_TAB},       {"SPACE", VK_SPACE},  {"BACK", VK_BACK},
               {"DELETE", VK_DELETE}, {"HOME", VK_HOME},    {"END", VK_END},
               {"LEFT", VK_LEFT},     {"RIGHT", VK_RIGHT},  {"UP", VK_UP},
               {"DOWN", VK_DOWN}};
  for (const auto& n : names) {
    if (name == n.name) return n.vk;
  }
  if (auto number = parse_number(name); number && *number > 0 && *number < 256)
    return static_cast<UINT>(*number);
  return std::nullopt;
}

struct ClipboardGuard {
  bool open = false;
  ClipboardGuard() {
    // Another process may hold the clipboard for a moment; try for a while.
    for (int i = 0; i < 40 && !open; ++i) {
      open = OpenClipboard(nullptr) != 0;
      if (!open) Sleep(25);
    }
  }
  ~ClipboardGuard() {
    if (open) CloseClipboard();
  }
  ClipboardGuard(const ClipboardGuard&) = delete;
  ClipboardGuard& operator=(const ClipboardGuard&) = delete;
};

int clipboard_get() {
  ClipboardGuard clipboard;
  if (!clipboard.open) return fail("cannot open the clipboard");
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (!data) return fail("no text on the clipboard");
  const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
  if (!text) return fail("cannot lock the clipboard text");
  const std::wstring copy(text, wcsnlen(text, GlobalSize(data) / sizeof(wchar_t)));
  GlobalUnlock(data);
  print(narrow(copy));
  return 0;
}

int clipboard_set(const std::string& utf8) {
  const std::wstring text = widen(utf8);
  kestrane::UniqueGlobal memory(GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t)));
  if (!memory) return fail("out of memory");
  auto* target = static_cast<wchar_t*>(GlobalLock(memory.get()));
  if (!target) return fail("cannot lock memory");
  std::wmemcpy(target, text.c_str(), text.size() + 1);
  GlobalUnlock(memory.get());
  ClipboardGuard clipboard;
  if (!clipboard.open) return fail("cannot open the clipboard");
  EmptyClipboard();
  if (!SetClipboardData(CF_UNICODETEXT, memory.get())) return fail("SetClipboardData failed");
  memory.release();  // the clipboard owns the memory now
  return 0;
}

struct Target {
  HWND window = nullptr;
  std::vector<HWND> controls;
};

std::optional<Target> target_window(const std::string& title) {
  HWND w = find_window(widen(title));
  if (!w) return std::nullopt;
  return Target{w, descendants(w)};
}

HWND control_at(const Target& t, const std::string& index_text) {
  auto index = parse_number(index_text);
  if (!index || *index < 0 || static_cast<std::size_t>(*index) >= t.controls.size()) return nullptr;
  return t.controls[static_cast<std::size_t>(*index)];
}

std::wstring trimmed(const std::wstring& text) {
  const auto first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

int list_controls(const Target& t) {
  std::string out;
  for (std::size_t i = 0; i < t.controls.size(); ++i) {
    HWND c = t.controls[i];
    out += std::to_string(i) + "\t" + narrow(class_name(c)) + "\t" +
           std::to_string(GetDlgCtrlID(c)) + "\t" + (IsWindowEnabled(c) ? "1" : "0") + "\t" +
           (IsWindowVisible(c) ? "1" : "0") + "\t" + escaped(narrow(window_text(c))) + "\n";
  }
  print(out);
  return 0;
}

// A single-line edit tells its parent EN_CHANGE by itself when its text is set; any other
// control is told on its parent's behalf, so that the app's on-changed handler runs once.
int set_text(HWND control, const std::string& text) {
  const std::wstring wide = widen(text);
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()),
                           SMTO_ABORTIFHUNG, kMessageTimeoutMs, &result) ||
      !result)
    return fail("WM_SETTEXT failed");
  const bool notifies_itself = _wcsicmp(class_name(control).c_str(), L"Edit") == 0 &&
                               !(GetWindowLongPtrW(control, GWL_STYLE) & ES_MULTILINE);
  if (!notifies_itself) {
    PostMessageW(GetParent(control), WM_COMMAND,
                 MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), EN_CHANGE),
                 reinterpret_cast<LPARAM>(control));
  }
  return 0;
}

// Reading the labels waits for the target's thread, which may be rebuilding a list of
// buttons just then: a button found at the start can be gone by the time it is clicked. It
// is looked up again in the window as it is now, rather than reported as disabled.
int click(const std::string& title, const std::string& label) {
  const std::wstring wanted = widen(label);
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto t = target_window(title);
    if (!t) return fail("no window \"" + title + "\"");
    HWND exact = nullptr, loose = nullptr;
    for (HWND c : t->controls) {
      if (_wcsicmp(class_name(c).c_str(), L"Button") != 0) continue;
      const std::wstring text = window_text(c);
      if (text == wanted && !exact) exact = c;
      if (trimmed(text) == trimmed(wanted) && !loose) loose = c;
    }
    HWND button = exact ? exact : loose;
    if (!button) return fail("no button \"" + label + "\"");
    if (!IsWindow(button)) continue;
    if (!IsWindowEnabled(button)) {
      if (!IsWindow(button)) continue;
      return fail("button \"" + label + "\" is disabled");
    }
    // Posted: a handler that opens a modal box must not hold the driver.
    if (PostMessageW(button, BM_CLICK, 0, 0)) return 0;
    if (IsWindow(button)) return fail("PostMessage failed");
  }
  return fail("button \"" + label + "\" kept being replaced");
}

int press_key(HWND window, UINT vk) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  const DWORD thread = GetWindowThreadProcessId(window, nullptr);
  HWND focus = GetGUIThreadInfo(thread, &info) && info.hwndFocus ? info.hwndFocus : window;
  const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
  PostMessageW(focus, WM_KEYDOWN, vk, 1 | (static_cast<LPARAM>(scan) << 16));
  PostMessageW(focus, WM_KEYUP, vk, 1 | (static_cast<LPARAM>(scan) << 16) | (3LL << 30));
  return 0;
}

// The tray's notification callback message, which the shell sends the icon's events with.
constexpr UINT kTrayCallbackMessage = TRAY_CALLBACK_MESSAGE;

using kdriver_menu::visible_popup_of;

std::wstring own_directory() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n < MAX_PATH ? n : 0);
  return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

std::optional<std::string> read_file(const std::wstring& path) {
  kestrane::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file || file.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string data;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
  return data;
}

// Reads the open popup from inside the tray's process: a fresh copy of the reader DLL is
// loaded there by a thread started in it, and leaves the menu in a file beside itself.
std::optional<std::string> read_menu_inside(DWORD pid, DWORD timeout_ms, std::string& why) {
  static unsigned serial = 0;
  wchar_t temp[MAX_PATH] = {};
  if (!GetTempPathW(MAX_PATH, temp)) return why = "no temporary folder", std::nullopt;
  const std::wstring copy = std::wstring(temp) + L"kdriver-menu-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(++serial) + L".dll";
  const std::wstring result = copy + L".txt";
  if (!CopyFileW((own_directory() + L"tray_menu_reader.dll").c_str(), copy.c_str(), FALSE))
    return why = "no tray_menu_reader.dll beside kdriver", std::nullopt;
  kestrane::UniqueHandle process(OpenProcess(PROCESS_CREATE_THREAD | PROCESS_VM_OPERATION |
                                                 PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION |
                                                 SYNCHRONIZE,
                                             FALSE, pid));
  std::optional<std::string> menu;
  if (!process) {
    why = "cannot open the tray's process";
  } else {
    const SIZE_T size = (copy.size() + 1) * sizeof(wchar_t);
    void* remote = VirtualAllocEx(process.get(), nullptr, size, MEM_COMMIT | MEM_RESERVE,
                                  PAGE_READWRITE);
    auto* load = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
    kestrane::UniqueHandle thread(
        remote && load && WriteProcessMemory(process.get(), remote, copy.c_str(), size, nullptr)
            ? CreateRemoteThread(process.get(), nullptr, 0, load, remote, 0, nullptr)
            : nullptr);
    if (!thread) {
      why = "cannot start a thread in the tray's process (" + std::to_string(GetLastError()) + ")";
    } else {
      WaitForSingleObject(thread.get(), timeout_ms);
      if (wait_for(timeout_ms, [&] { return (menu = read_file(result)).has_value(); })) {
        if (menu->rfind("error: ", 0) == 0) {
          why = menu->substr(7, menu->find('\n') - 7);
          menu.reset();
        }
      } else {
        why = "the reader in the tray's process wrote nothing";
      }
    }
    if (remote) VirtualFreeEx(process.get(), remote, 0, MEM_RELEASE);
  }
  DeleteFileW(result.c_str());
  // The reader unloads itself right after writing; its copy can go once it has.
  wait_for(5000, [&] { return DeleteFileW(copy.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND; });
  return menu;
}

// The tray's popup menu, opened as a second start of the program opens it, read, and
// closed again with Escape.
int read_tray_menu(DWORD timeout_ms) {
  HWND tray = find_tray();
  if (!tray) return fail("no tray window");
  DWORD pid = 0;
  GetWindowThreadProcessId(tray, &pid);
  if (visible_popup_of(pid)) return fail("the tray's menu is open already");
  tray_show_running_menu();
  HWND popup = nullptr;
  if (!wait_for(timeout_ms, [&] { return (popup = visible_popup_of(pid)) != nullptr; }))
    return fail("the tray's menu did not open");
  DWORD_PTR handle = 0;
  SendMessageTimeoutW(popup, MN_GETHMENU, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &handle);
  std::string why;
  std::optional<std::string> menu;
  // Where menus are shared between processes (Windows) it is read from here.
  if (std::string text; handle && kdriver_menu::describe(reinterpret_cast<HMENU>(handle), 0, text))
    menu = text;
  else
    menu = read_menu_inside(pid, timeout_ms, why);
  PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageW(popup, WM_KEYUP, VK_ESCAPE, 0);
  if (!wait_for(timeout_ms, [&] { return visible_popup_of(pid) == nullptr; }))
    return fail("the tray's menu did not close");
  if (!menu) return fail("cannot read the tray's menu: " + why);
  print(*menu);
  return 0;
}

// What the user has in front: the window that keys go to.
int print_foreground() {
  HWND window = GetForegroundWindow();
  print((window ? escaped(narrow(window_text(window))) : std::string()) + "\n");
  return 0;
}

int minimize_window(HWND window) {
  // Posted as the title bar's button does it, so a busy window does not hold the driver.
  PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  return 0;
}

int print_show_state(HWND window) {
  print(IsIconic(window) ? "minimized\n" : IsWindowVisible(window) ? "shown\n" : "hidden\n");
  return 0;
}

// The processes `watch` holds, so that their exit codes outlive them.
std::vector<kestrane::UniqueHandle> g_watched;

std::wstring lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

int list_processes(const std::string& exe_name) {
  kestrane::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return fail("no process snapshot");
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const std::wstring wanted = lower(widen(exe_name));
  std::string out;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (lower(entry.szExeFile) == wanted) out += std::to_string(entry.th32ProcessID) + "\n";
  }
  print(out);
  return 0;
}

DWORD timeout_arg(const std::vector<std::string>& args, std::size_t at) {
  if (args.size() <= at) return kDefaultWaitMs;
  auto n = parse_number(args[at]);
  return n && *n >= 0 ? static_cast<DWORD>(*n) : kDefaultWaitMs;
}

// The process that owns the window with that title, opened so that it can be waited for and
// its exit code read even after it has ended; empty, with the reason in `why`, when not.
kestrane::UniqueHandle open_window_process(const std::string& title, std::string& why) {
  HWND window = find_window(widen(title));
  if (!window) return why = "no window \"" + title + "\"", kestrane::UniqueHandle();
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  kestrane::UniqueHandle process(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) why = "cannot open the process of \"" + title + "\"";
  return process;
}

// What a screen reader asks a control for its name; "(error 0x...)" when it cannot.
std::string accessible_name(HWND control) {
  IAccessible* acc = nullptr;
  HRESULT hr = AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT),
                                          kIidIAccessible, reinterpret_cast<void**>(&acc));
  char error[40];
  if (FAILED(hr) || !acc) {
    std::snprintf(error, sizeof error, "(error 0x%08lx)", static_cast<unsigned long>(hr));
    return error;
  }
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  hr = acc->get_accName(self, &name);
  acc->Release();
  if (FAILED(hr)) {
    std::snprintf(error, sizeof error, "(error 0x%08lx)", static_cast<unsigned long>(hr));
    return error;
  }
  std::string text = name ? narrow(std::wstring(name, SysStringLen(name))) : std::string();
  SysFreeString(name);
  return text;
}

std::string describe_control(const Target& t, HWND c) {
  const auto at = std::find(t.controls.begin(), t.controls.end(), c);
  const long long index = at == t.controls.end() ? -1 : at - t.controls.begin();
  return std::to_string(index) + "\t" + narrow(class_name(c)) + "\t" +
         escaped(narrow(window_text(c))) + "\t" + escaped(accessible_name(c)) + "\n";
}

int accessible_names(const Target& t) {
  std::string out;
  for (HWND c : t.controls) {
    const LONG_PTR style = GetWindowLongPtrW(c, GWL_STYLE);
    if ((style & WS_TABSTOP) && IsWindowVisible(c)) out += describe_control(t, c);
  }
  print(out);
  return 0;
}

HWND focus_of(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  const DWORD thread = GetWindowThreadProcessId(window, nullptr);
  return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

int show_focus(const Target& t) {
  HWND focus = focus_of(t.window);
  print(focus ? describe_control(t, focus) : "none\n");
  return 0;
}

// SetFocus works only on the windows of the caller's input queue: the driver joins the
// window's for the call.
int focus_to(HWND window, HWND control) {
  const DWORD own = GetCurrentThreadId();
  const DWORD theirs = GetWindowThreadProcessId(window, nullptr);
  if (!AttachThreadInput(own, theirs, TRUE)) return fail("AttachThreadInput failed");
  SetFocus(control);
  AttachThreadInput(own, theirs, FALSE);
  if (!wait_for(kDefaultWaitMs, [&] { return focus_of(window) == control; }))
    return fail("the control did not take the focus");
  return 0;
}

std::string g_live_texts;
int g_live_count = 0;

void CALLBACK on_live_event(HWINEVENTHOOK, DWORD, HWND hwnd, LONG object, LONG child, DWORD,
                            DWORD) {
  if (object != OBJID_CLIENT || child != CHILDID_SELF) return;
  g_live_texts += escaped(narrow(window_text(hwnd))) + "\n";
  ++g_live_count;
}

int watch_live_regions(HWND window, long long count, DWORD timeout_ms) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HWINEVENTHOOK hook =
      SetWinEventHook(EVENT_OBJECT_LIVEREGIONCHANGED, EVENT_OBJECT_LIVEREGIONCHANGED, nullptr,
                      on_live_event, pid, 0, WINEVENT_OUTOFCONTEXT);
  if (!hook) return fail("SetWinEventHook failed");
  print("watching\n");
  flush_now();
  // Out-of-context events arrive as messages of this thread.
  const ULONGLONG until = GetTickCount64() + timeout_ms;
  while (g_live_count < count && GetTickCount64() < until) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    print(g_live_texts);
    g_live_texts.clear();
    flush_now();
  }
  UnhookWinEvent(hook);
  if (g_live_count < count) return fail("only " + std::to_string(g_live_count) + " live-region events");
  return 0;
}

// Opens the tray's menu as the shell does for the keyboard (version 4: NIN_KEYSELECT, the
// icon's id in the high word, the point to open at in wParam), prints the popup window's
// rectangle "left top right bottom" and closes it with Esc.
int tray_key_menu(const std::string& x_text, const std::string& y_text, DWORD timeout_ms) {
  const auto x = parse_number(x_text);
  const auto y = parse_number(y_text);
  if (!x || !y) return fail("bad point " + x_text + " " + y_text);
  HWND tray = find_tray();
  if (!tray) return fail("no tray window");
  DWORD pid = 0;
  GetWindowThreadProcessId(tray, &pid);
  if (visible_popup_of(pid)) return fail("the tray's menu is open already");
  AllowSetForegroundWindow(pid);
  PostMessageW(tray, kTrayCallbackMessage,
               MAKEWPARAM(static_cast<int>(*x), static_cast<int>(*y)),
               MAKELPARAM(NIN_KEYSELECT, 0));
  HWND popup = nullptr;
  if (!wait_for(timeout_ms, [&] { return (popup = visible_popup_of(pid)) != nullptr; }))
    return fail("the tray's menu did not open");
  RECT rect{};
  GetWindowRect(popup, &rect);
  PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageW(popup, WM_KEYUP, VK_ESCAPE, 0);
  if (!wait_for(timeout_ms, [&] { return visible_popup_of(pid) == nullptr; }))
    return fail("the tray's menu did not close");
  print(std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
        std::to_string(rect.right) + " " + std::to_string(rect.bottom) + "\n");
  return 0;
}

// The tray names its refresh thread with this description.
constexpr wchar_t kRefreshThreadName[] = L"kestrane refresh";

// Suspends the tray's refresh thread, so that only the tray's own thread (and the threads it
// starts) can reach the service from then on.
int hold_refresh_thread() {
  HWND tray = find_tray();
  if (!tray) return fail("no tray window");
  DWORD pid = 0;
  GetWindowThreadProcessId(tray, &pid);
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (!get) return fail("no GetThreadDescription");
  kestrane::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return fail("no thread snapshot");
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more;
       more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID != pid) continue;
    kestrane::UniqueHandle thread(OpenThread(
        THREAD_QUERY_LIMITED_INFORMATION | THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
    PWSTR name = nullptr;
    if (!thread || FAILED(get(thread.get(), &name))) continue;
    const bool found = name && std::wcscmp(name, kRefreshThreadName) == 0;
    LocalFree(name);
    if (!found) continue;
    if (SuspendThread(thread.get()) == static_cast<DWORD>(-1)) return fail("SuspendThread failed");
    print("held\n");
    return 0;
  }
  return fail("no thread named kestrane refresh in the tray's process");
}

int query_end_session(HWND window) {
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                           kMessageTimeoutMs, &answer))
    return fail("no answer to WM_QUERYENDSESSION");
  print(std::to_string(answer) + "\n");
  return 0;
}

int post_end_session(HWND window) {
  if (!PostMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF)) return fail("PostMessage failed");
  return 0;
}

// What Windows tells every top-level window when the user logs off: asks, prints the answer
// (1: the window lets the session end), then posts that it ends. The tray's window, or the
// window of that title.
int end_session(const std::optional<std::string>& title) {
  HWND tray = title ? find_window(widen(*title)) : find_tray();
  if (!tray) return fail(title ? "no window \"" + *title + "\"" : "no tray window");
  const int asked = query_end_session(tray);
  return asked != 0 ? asked : post_end_session(tray);
}

// A stand-in notification area: a top-level "Shell_TrayWnd" on top of the z-order, which
// Shell_NotifyIconW under Wine finds first and sends each call to as WM_COPYDATA (dwData the
// NIM_ message, wParam the icon's window). It accepts every call and keeps a line per call,
// so a test can see an icon removed by its program rather than cleaned up after its end.
struct FakeShell {
  CRITICAL_SECTION lock;
  std::string log;
  HANDLE ready = nullptr;
};
FakeShell* g_shell = nullptr;

LRESULT CALLBACK fake_shell_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_COPYDATA) return DefWindowProcW(window, message, wparam, lparam);
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
  static const char* const kNames[] = {"ADD", "MODIFY", "DELETE", "SETFOCUS", "SETVERSION"};
  const std::string name =
      data->dwData < 5 ? kNames[data->dwData] : "NIM_" + std::to_string(data->dwData);
  char window_text[32];
  std::snprintf(window_text, sizeof window_text, "%llx",
                static_cast<unsigned long long>(wparam));
  EnterCriticalSection(&g_shell->lock);
  g_shell->log += name + " " + window_text + "\n";
  LeaveCriticalSection(&g_shell->lock);
  return TRUE;
}

DWORD WINAPI fake_shell_thread(void*) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = fake_shell_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"Shell_TrayWnd";
  RegisterClassW(&window_class);
  CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"Shell_TrayWnd", nullptr, WS_POPUP, 0, 0,
                  0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetEvent(g_shell->ready);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

int shell_start() {
  if (g_shell) return 0;
  g_shell = new FakeShell;
  InitializeCriticalSection(&g_shell->lock);
  g_shell->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, fake_shell_thread, nullptr, 0, nullptr);
  if (!thread) return fail("cannot start the stand-in shell");
  CloseHandle(thread);
  WaitForSingleObject(g_shell->ready, kDefaultWaitMs);
  // The one Shell_NotifyIconW will find.
  HWND first = FindWindowExW(nullptr, nullptr, L"Shell_TrayWnd", nullptr);
  DWORD pid = 0;
  if (first) GetWindowThreadProcessId(first, &pid);
  if (pid != GetCurrentProcessId()) return fail("another notification area comes first");
  return 0;
}

int shell_log() {
  if (!g_shell) return fail("no stand-in shell (shell-start)");
  EnterCriticalSection(&g_shell->lock);
  print(g_shell->log);
  LeaveCriticalSection(&g_shell->lock);
  return 0;
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return fail("no command (see the top of kdriver.cpp)");
  const std::string& cmd = args[0];
  const std::size_t n = args.size();

  if (cmd == "ping") {
    print("pong\n");
    return 0;
  }
  if (cmd == "tray-menu" && (n == 1 || n == 2)) return read_tray_menu(timeout_arg(args, 1));
  if (cmd == "processes" && n == 2) return list_processes(args[1]);
  if (cmd == "tray-key-menu" && (n == 3 || n == 4))
    return tray_key_menu(args[1], args[2], timeout_arg(args, 3));
  if (cmd == "end-session" && (n == 1 || n == 2))
    return end_session(n == 2 ? std::optional<std::string>(args[1]) : std::nullopt);
  if (cmd == "query-end-session" || cmd == "post-end-session") {
    HWND tray = find_tray();
    if (!tray) return fail("no tray window");
    return cmd == "query-end-session" ? query_end_session(tray) : post_end_session(tray);
  }
  if (cmd == "tray-hold-refresh") return hold_refresh_thread();
  if (cmd == "tray-send-command" && n == 2) {
    auto number = parse_number(args[1]);
    if (!number || *number < 0 || *number > 0xFFFF) return fail("bad command number " + args[1]);
    HWND tray = find_tray();
    if (!tray) return fail("no tray window");
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(tray, WM_COMMAND, static_cast<WPARAM>(*number), 0, SMTO_ABORTIFHUNG,
                             kMessageTimeoutMs, &result))
      return fail("WM_COMMAND was not handled");
    return 0;
  }
  if (cmd == "tray-post" && n == 4) {
    auto message = parse_number(args[1]), wparam = parse_number(args[2]),
         lparam = parse_number(args[3]);
    if (!message || !wparam || !lparam) return fail("bad number");
    HWND tray = find_tray();
    if (!tray) return fail("no tray window");
    if (!PostMessageW(tray, static_cast<UINT>(*message), static_cast<WPARAM>(*wparam),
                      static_cast<LPARAM>(*lparam)))
      return fail("PostMessage failed");
    return 0;
  }
  if (cmd == "shell-start") return shell_start();
  if (cmd == "shell-log") return shell_log();
  if (cmd == "foreground" && n == 1) return print_foreground();
  if (cmd == "watch" && n == 2) {
    std::string why;
    kestrane::UniqueHandle process = open_window_process(args[1], why);
    if (!process) return fail(why);
    g_watched.push_back(std::move(process));
    print(std::to_string(g_watched.size() - 1) + "\n");
    return 0;
  }
  if (cmd == "watch-exit" && (n == 2 || n == 3)) {
    auto index = parse_number(args[1]);
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= g_watched.size())
      return fail("no watched process " + args[1]);
    HANDLE process = g_watched[static_cast<std::size_t>(*index)].get();
    if (WaitForSingleObject(process, timeout_arg(args, 2)) != WAIT_OBJECT_0)
      return fail("watched process " + args[1] + " is still running");
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return fail("no exit code");
    print(std::to_string(code) + "\n");
    return 0;
  }
  if (cmd == "tray-window") {
    const bool found = find_tray() != nullptr;
    print(found ? "yes\n" : "no\n");
    return found ? 0 : 1;
  }
  if (cmd == "tray-wait") {
    if (!wait_for(timeout_arg(args, 1), [] { return find_tray() != nullptr; }))
      return fail("no tray window appeared");
    return 0;
  }
  if (cmd == "tray-command" && n == 2) {
    auto number = parse_number(args[1]);
    if (!number || *number < 0 || *number > 0xFFFF) return fail("bad command number " + args[1]);
    HWND tray = find_tray();
    if (!tray) return fail("no tray window");
    if (!PostMessageW(tray, WM_COMMAND, static_cast<WPARAM>(*number), 0)) return fail("PostMessage failed");
    return 0;
  }
  if (cmd == "tray-tip") {
    // The tray keeps its tooltip as its hidden window's title.
    HWND tray = find_tray();
    if (!tray) return fail("no tray window");
    print(narrow(window_text(tray)));
    return 0;
  }
  if (cmd == "tray-close") {
    HWND tray = find_tray();
    if (!tray) return fail("no tray window");
    PostMessageW(tray, WM_CLOSE, 0, 0);
    return 0;
  }
  if (cmd == "setting-change" && n == 2) {
    // What Windows sends every top-level window when a setting changes, such as
    // "ImmersiveColorSet" for the light or dark theme.
    const std::wstring area = widen(args[1]);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(area.c_str()), SMTO_ABORTIFHUNG, 5000, &result);
    return 0;
  }
  if (cmd == "clipboard-seq") {
    // Counts every change of the clipboard, read without opening it.
    print(std::to_string(GetClipboardSequenceNumber()) + "\n");
    return 0;
  }
  if (cmd == "clipboard-get") return clipboard_get();
  if (cmd == "clipboard-set" && n == 2) return clipboard_set(args[1]);
  if (cmd == "list-windows") {
    std::string out;
    for (HWND w : top_level_windows()) {
      if (IsWindowVisible(w)) out += escaped(narrow(window_text(w))) + "\n";
    }
    print(out);
    return 0;
  }
  if (cmd == "window-exists" && n == 2) {
    const bool found = find_window(widen(args[1])) != nullptr;
    print(found ? "yes\n" : "no\n");
    return found ? 0 : 1;
  }
  if (cmd == "wait-window" && (n == 2 || n == 3)) {
    const std::wstring title = widen(args[1]);
    if (!wait_for(timeout_arg(args, 2), [&] { return find_shown_window(title) != nullptr; }))
      return fail("no window \"" + args[1] + "\" appeared");
    return 0;
  }
  if (cmd == "wait-gone" && (n == 2 || n == 3)) {
    const std::wstring title = widen(args[1]);
    if (!wait_for(timeout_arg(args, 2), [&] { return find_window(title) == nullptr; }))
      return fail("window \"" + args[1] + "\" is still there");
    return 0;
  }

  if (cmd == "exit-code" && (n == 2 || n == 3)) {
    // Opened before the process ends: the exit code lives as long as a handle does.
    std::string why;
    kestrane::UniqueHandle process = open_window_process(args[1], why);
    if (!process) return fail(why);
    print("watching\n");
    flush_now();
    if (WaitForSingleObject(process.get(), timeout_arg(args, 2)) != WAIT_OBJECT_0)
      return fail("the process of \"" + args[1] + "\" is still running");
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return fail("no exit code");
    print(std::to_string(code) + "\n");
    return 0;
  }

  const bool with_window = (cmd == "controls" && n == 2) || (cmd == "get-text" && n == 3) ||
                           (cmd == "set-text" && n == 4) || (cmd == "click" && n == 3) ||
                           (cmd == "close-window" && n == 2) || (cmd == "key" && n == 3) ||
                           (cmd == "acc-names" && n == 2) || (cmd == "focus" && n == 2) ||
                           (cmd == "focus-to" && n == 3) ||
                           (cmd == "live-events" && (n == 3 || n == 4)) ||
                           (cmd == "minimize" && n == 2) || (cmd == "show-state" && n == 2);
  if (!with_window) return fail("unknown command or wrong arguments: " + cmd);
  auto target = target_window(args[1]);
  if (!target) return fail("no window \"" + args[1] + "\"");

  if (cmd == "controls") return list_controls(*target);
  if (cmd == "close-window") {
    PostMessageW(target->window, WM_CLOSE, 0, 0);
    return 0;
  }
  if (cmd == "click") return click(args[1], args[2]);
  if (cmd == "acc-names") return accessible_names(*target);
  if (cmd == "focus") return show_focus(*target);
  if (cmd == "live-events") {
    auto count = parse_number(args[2]);
    if (!count || *count < 1) return fail("bad count " + args[2]);
    return watch_live_regions(target->window, *count, timeout_arg(args, 3));
  }
  if (cmd == "minimize") return minimize_window(target->window);
  if (cmd == "show-state") return print_show_state(target->window);
  if (cmd == "minimize") return minimize_window(target->window);
  if (cmd == "show-state") return print_show_state(target->window);
  if (cmd == "key") {
    auto vk = virtual_key(args[2]);
    if (!vk) return fail("bad key " + args[2]);
    return press_key(target->window, *vk);
  }
  HWND control = control_at(*target, args[2]);
  if (!control) return fail("no control " + args[2] + " in \"" + args[1] + "\"");
  if (cmd == "focus-to") return focus_to(target->window, control);
  if (cmd == "get-text") {
    print(narrow(window_text(control)));
    return 0;
  }
  return set_text(control, args[3]);
}

std::string unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Reads commands until stdin ends; a line that ends without its LF is not a command.
int serve() {
  g_serving = true;
  _setmode(_fileno(stdin), _O_BINARY);
  std::string line;
  for (int c; (c = std::getchar()) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    std::vector<std::string> args;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      args.push_back(unescaped(line.substr(start, tab - start)));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    line.clear();
    g_out.clear();
    g_err.clear();
    const int code = run(args);
    write_all(stdout, std::to_string(code) + " " + std::to_string(g_out.size()) + " " +
                          std::to_string(g_err.size()) + "\n" + g_out + g_err);
  }
  return 0;
}

}  // namespace

int main() {
  // Bytes out exactly as given: no CR inserted before LF.
  _setmode(_fileno(stdout), _O_BINARY);
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) {
    fail("cannot read the command line");
    write_all(stderr, g_err);
    return 1;
  }
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(narrow(argv[i]));
  LocalFree(argv);
  // Screen-reader queries are COM calls into the dialog's process.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (args.size() == 1 && args[0] == "serve") return serve();
  const int code = run(args);
  flush_now();
  return code;
}
