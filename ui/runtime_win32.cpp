// Start-up and shut-down, the message loop, timers, the end-of-session question, the
// message font per DPI and the routing of control notifications.

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/wide_win32.h"
#include "ui/controls_win32.h"
#include "ui/window_win32.h"

namespace kestrane::ui::detail {
namespace {

constexpr const wchar_t* kUtilityClass = L"KestraneUiUtility";

class FontHandle {
 public:
  explicit FontHandle(HFONT font) : font_(font) {}
  FontHandle(const FontHandle&) = delete;
  FontHandle& operator=(const FontHandle&) = delete;
  ~FontHandle() {
    if (font_) DeleteObject(font_);
  }
  HFONT get() const { return font_; }

 private:
  HFONT font_;
};

struct Timer {
  int (*f)(void*);
  void* data;
  bool due = false;  // fell due while a handler ran; runs once that handler has returned
};

struct Runtime {
  bool initialised = false;
  bool com_initialised = false;
  WindowHandle utility;
  std::unordered_map<HWND, uiControl*> controls;
  std::map<UINT, Metrics> metrics;
  std::map<UINT, std::unique_ptr<FontHandle>> fonts;
  std::map<UINT_PTR, Timer> timers;
  UINT_PTR next_timer_id = 1;
  int (*should_quit)(void*) = nullptr;
  void* should_quit_data = nullptr;
  UINT next_control_id = 0;
  int handlers_running = 0;
};

Runtime& runtime() {
  static Runtime r;
  return r;
}

void run_timer(UINT_PTR id) {
  Runtime& r = runtime();
  auto it = r.timers.find(id);
  if (it == r.timers.end()) return;
  const Timer timer = it->second;
  // Copied out: the handler may start or end timers while it runs.
  HandlerScope scope;
  if (!timer.f(timer.data)) {
    KillTimer(r.utility.get(), id);
    r.timers.erase(id);
  }
}

LRESULT CALLBACK utility_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  Runtime& r = runtime();
  switch (msg) {
    case WM_TIMER: {
      auto it = r.timers.find(wparam);
      if (it == r.timers.end()) return 0;
      // A message box or the open-file dialog inside a handler runs a message loop of its
      // own, which dispatches our ticks too: the dialog would change underneath it.
      if (r.handlers_running > 0) {
        it->second.due = true;
        return 0;
      }
      run_timer(wparam);
      return 0;
    }
    case WM_QUERYENDSESSION: {
      HandlerScope scope;
      if (r.should_quit && r.should_quit(r.should_quit_data)) {
        uiQuit();
        return TRUE;
      }
      return FALSE;
    }
    case WM_COMMAND:
      if (route_command(wparam, lparam)) return 0;
      break;
    case WM_NOTIFY: {
      LRESULT result = 0;
      if (route_notify(lparam, &result)) return result;
      break;
    }
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT CALLBACK container_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_COMMAND:
      if (route_command(wparam, lparam)) return 0;
      break;
    case WM_NOTIFY: {
      LRESULT result = 0;
      if (route_notify(lparam, &result)) return result;
      break;
    }
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

std::string last_error_text(const char* what) {
  const DWORD code = GetLastError();
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = std::string(what) + ": error " + std::to_string(code);
  if (n && buffer) {
    std::wstring message(buffer, n);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
      message.pop_back();
    }
    text += " (" + narrow(message) + ")";
  }
  if (buffer) LocalFree(buffer);
  return text;
}

bool register_class(const wchar_t* name, WNDPROC proc, HICON icon) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = name;
  wc.hIcon = icon;
  if (RegisterClassExW(&wc)) return true;
  return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

Metrics make_metrics(UINT dpi) {
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof ncm;
  if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, dpi)) {
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
    ncm.lfMessageFont.lfHeight = MulDiv(ncm.lfMessageFont.lfHeight, dpi, system_dpi());
  }
  Runtime& r = runtime();
  auto font = std::make_unique<FontHandle>(CreateFontIndirectW(&ncm.lfMessageFont));
  Metrics m;
  m.dpi = dpi;
  m.font = font->get() ? font->get() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  r.fonts[dpi] = std::move(font);

  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, m.font);
  TEXTMETRICW tm{};
  SIZE alphabet{};
  static constexpr wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  if (GetTextMetricsW(dc, &tm) && GetTextExtentPoint32W(dc, kAlphabet, 52, &alphabet)) {
    // The average width of the 52 letters, rounded to the nearest pixel.
    m.base_x = (alphabet.cx / 26 + 1) / 2;
    m.base_y = tm.tmHeight;
  } else {
    m.base_x = MulDiv(6, dpi, 96);
    m.base_y = MulDiv(13, dpi, 96);
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return m;
}

}  // namespace

const wchar_t* const kContainerClass = L"KestraneUiContainer";

HINSTANCE instance() { return GetModuleHandleW(nullptr); }

HWND utility_window() { return runtime().utility.get(); }

UINT system_dpi() { return GetDpiForSystem(); }

const Metrics& metrics_for(UINT dpi) {
  Runtime& r = runtime();
  auto it = r.metrics.find(dpi);
  if (it == r.metrics.end()) it = r.metrics.emplace(dpi, make_metrics(dpi)).first;
  return it->second;
}

TextExtent measure_text(const Metrics& metrics, std::wstring_view text) {
  TextExtent extent;
  extent.lines = 0;
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, metrics.font);
  size_t start = 0;
  while (true) {
    size_t end = text.find(L'\n', start);
    std::wstring_view line = text.substr(start, end == std::wstring_view::npos ? text.npos : end - start);
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    SIZE size{};
    if (!line.empty() &&
        GetTextExtentPoint32W(dc, line.data(), static_cast<int>(line.size()), &size)) {
      extent.width = std::max(extent.width, static_cast<int>(size.cx));
    }
    ++extent.lines;
    if (end == std::wstring_view::npos) break;
    start = end + 1;
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return extent;
}

HWND create_child(const wchar_t* window_class, std::wstring_view text, DWORD style,
                  DWORD ex_style) {
  Runtime& r = runtime();
  // Ids stay clear of IDOK and IDCANCEL, which the dialog manager sends for Enter and Esc.
  const UINT id = 100 + (r.next_control_id++ % 60000);
  const std::wstring caption(text);
  HWND hwnd = CreateWindowExW(ex_style, window_class, caption.c_str(),
                              WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, r.utility.get(),
                              reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), instance(),
                              nullptr);
  if (hwnd) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(metrics_for(system_dpi()).font), FALSE);
  return hwnd;
}

void register_control(HWND hwnd, uiControl* control) {
  if (hwnd) runtime().controls[hwnd] = control;
}

void unregister_control(HWND hwnd) { runtime().controls.erase(hwnd); }

uiControl* control_from(HWND hwnd) {
  auto& controls = runtime().controls;
  auto it = controls.find(hwnd);
  return it == controls.end() ? nullptr : it->second;
}

bool is_toolkit_window(HWND hwnd) {
  uiControl* c = control_from(hwnd);
  return c && c->as_window();
}

HandlerScope::HandlerScope() { ++runtime().handlers_running; }

// Ticks that fell due meanwhile run once each, in the order the timers were started,
// each again as a handler of its own.
HandlerScope::~HandlerScope() {
  Runtime& r = runtime();
  if (--r.handlers_running > 0) return;
  std::vector<UINT_PTR> due;
  for (auto& [id, timer] : r.timers) {
    if (timer.due) due.push_back(id);
  }
  for (const UINT_PTR id : due) {
    auto it = r.timers.find(id);
    if (it == r.timers.end() || !it->second.due) continue;
    it->second.due = false;
    run_timer(id);
  }
}

bool route_command(WPARAM wparam, LPARAM lparam) {
  if (!lparam) return false;
  uiControl* c = control_from(reinterpret_cast<HWND>(lparam));
  if (!c) return false;
  HandlerScope scope;
  c->on_command(HIWORD(wparam));
  return true;
}

bool route_notify(LPARAM lparam, LRESULT* result) {
  auto* header = reinterpret_cast<NMHDR*>(lparam);
  if (!header) return false;
  uiControl* c = control_from(header->hwndFrom);
  if (!c) return false;
  HandlerScope scope;
  return c->on_notify(header, result);
}

std::wstring window_text(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  if (n <= 0) return {};
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), n + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

char* owned_copy(std::string_view utf8) {
  char* out = static_cast<char*>(std::malloc(utf8.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, utf8.data(), utf8.size());
  out[utf8.size()] = '\0';
  return out;
}

std::wstring widen_c(const char* utf8) { return utf8 ? widen(utf8) : std::wstring(); }

}  // namespace kestrane::ui::detail

using namespace kestrane::ui::detail;

const char* uiInit(uiInitOptions* options) {
  Runtime& r = runtime();
  if (r.initialised) return owned_copy("uiInit: the toolkit is already initialised");

  // The open-file dialog is a COM object.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  r.com_initialised = SUCCEEDED(com);

  INITCOMMONCONTROLSEX icc{};
  icc.dwSize = sizeof icc;
  icc.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
  if (!InitCommonControlsEx(&icc)) return owned_copy(last_error_text("InitCommonControlsEx"));

  // The executable's first icon is its application icon by convention.
  HICON icon = LoadIconW(instance(), MAKEINTRESOURCEW(1));
  if (!icon) icon = LoadIconW(nullptr, IDI_APPLICATION);
  if (!register_class(kUtilityClass, utility_proc, nullptr) ||
      !register_class(kContainerClass, container_proc, nullptr) ||
      !register_class(kWindowClass, window_proc, icon)) {
    return owned_copy(last_error_text("RegisterClassExW"));
  }
  HWND utility = CreateWindowExW(0, kUtilityClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                 nullptr, instance(), nullptr);
  if (!utility) return owned_copy(last_error_text("CreateWindowExW"));
  r.utility.reset(utility);
  r.initialised = true;
  return nullptr;
}

void uiUninit(void) {
  Runtime& r = runtime();
  for (const auto& [id, timer] : r.timers) KillTimer(r.utility.get(), id);
  r.timers.clear();
  r.utility.reset();
  r.controls.clear();
  r.metrics.clear();
  r.fonts.clear();
  r.should_quit = nullptr;
  if (r.com_initialised) CoUninitialize();
  r.com_initialised = false;
  r.initialised = false;
}

void uiFreeInitError(const char* err) { std::free(const_cast<char*>(err)); }

void uiFreeText(char* text) { std::free(text); }

void uiMain(void) {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // The dialog manager gives Tab, Shift+Tab and the arrow keys their usual meaning in
    // our windows, which are not dialogs.
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (root && is_toolkit_window(root) && IsDialogMessageW(root, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void uiQuit(void) { PostQuitMessage(0); }

void uiTimer(int milliseconds, int (*f)(void* data), void* data) {
  Runtime& r = runtime();
  if (!f || !r.utility.get()) return;
  const UINT_PTR id = r.next_timer_id++;
  if (SetTimer(r.utility.get(), id, static_cast<UINT>(milliseconds < 0 ? 0 : milliseconds),
               nullptr)) {
    r.timers[id] = Timer{f, data};
  }
}

void uiOnShouldQuit(int (*f)(void* data), void* data) {
  Runtime& r = runtime();
  r.should_quit = f;
  r.should_quit_data = data;
}
