#pragma once
// Helpers for driving the tray in-process: its hidden window, the messages the pump saw,
// and the popup menu read back item by item.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/wide_win32.h"
#include "native/tray.h"
#include "native/tray_window.h"

namespace kestrane::test {

inline constexpr UINT kIconMessage = TRAY_CALLBACK_MESSAGE;
inline constexpr UINT kWakeMessage = TRAY_WAKE_MESSAGE;

inline HWND tray_window() { return FindWindowW(TRAY_WINDOW_CLASS, nullptr); }

// Leaves the thread's queue empty, the quit message of an earlier tray_shutdown included.
inline void drain_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// "label=id" per item, "+checked" / "+disabled" for its state, "[...]" for its submenu,
// "-=id" for a separator.
inline std::string describe(HMENU menu) {
  std::string out;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW item = {};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_STRING;
    item.dwTypeData = text;
    item.cch = 255;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &item)) return out + "<error>";
    if (i > 0) out += ",";
    out += (item.fType & MFT_SEPARATOR) ? "-" : narrow(text);
    out += '=';
    out += std::to_string(item.wID);
    if (item.fState & MFS_CHECKED) out += "+checked";
    if ((item.fState & MFS_GRAYED) == MFS_GRAYED) out += "+disabled";
    if (item.hSubMenu) {
      out += '[';
      out += describe(item.hSubMenu);
      out += ']';
    }
  }
  return out;
}

inline std::string describe_current_menu() {
  return describe(static_cast<HMENU>(tray_current_menu()));
}

// Records every message the thread's GetMessageW hands out while it is alive.
class MessageLog {
 public:
  MessageLog() {
    active_ = this;
    hook_ = SetWindowsHookExW(WH_GETMESSAGE, &MessageLog::hook, nullptr, GetCurrentThreadId());
  }
  ~MessageLog() {
    UnhookWindowsHookEx(hook_);
    active_ = nullptr;
  }
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  bool saw(UINT message, HWND window) const {
    for (const MSG& m : seen_) {
      if (m.message == message && m.hwnd == window) return true;
    }
    return false;
  }

  // The timer IDs of the thread timers (window null) seen, in order.
  std::vector<UINT_PTR> thread_timers() const {
    std::vector<UINT_PTR> ids;
    for (const MSG& m : seen_) {
      if (m.message == WM_TIMER && m.hwnd == nullptr) ids.push_back(m.wParam);
    }
    return ids;
  }

 private:
  static LRESULT CALLBACK hook(int code, WPARAM removal, LPARAM lparam) {
    if (code == HC_ACTION && removal == PM_REMOVE && active_) {
      active_->seen_.push_back(*reinterpret_cast<const MSG*>(lparam));
    }
    return CallNextHookEx(nullptr, code, removal, lparam);
  }

  static inline MessageLog* active_ = nullptr;
  HHOOK hook_ = nullptr;
  std::vector<MSG> seen_;
};

// Runs tray_pump until `done` holds. A watchdog wakes the pump after a generous delay so
// that a message that never comes fails the test instead of hanging it.
inline bool pump_until(const std::function<bool()>& done) {
  std::mutex lock;
  std::condition_variable finished;
  bool stop = false;
  std::atomic<bool> fired{false};
  std::thread watchdog([&] {
    std::unique_lock guard(lock);
    if (!finished.wait_for(guard, std::chrono::seconds(30), [&] { return stop; })) {
      fired = true;
      tray_wake();
    }
  });
  while (!done() && !fired) {
    if (tray_pump() != 0) break;
  }
  {
    std::lock_guard guard(lock);
    stop = true;
  }
  finished.notify_one();
  watchdog.join();
  return done();
}

}  // namespace kestrane::test
