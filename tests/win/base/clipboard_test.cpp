// The clipboard: text in, the same text out, and a clipboard that another window holds.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/clipboard.h"
#include "base/wide_win32.h"

namespace kestrane {
namespace {

std::optional<std::wstring> clipboard_text() {
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::wstring> text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = p;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

TEST(ClipboardCopyText, PutsChineseTextOnTheClipboardIntact) {
  const std::string report = "网络 8056c2e21c000001 需要 SSO 认证\r\n\t「打开」\xF0\x9F\x9A\x80";
  clipboard_copy_text(report.c_str());
  EXPECT_EQ(clipboard_text(), widen(report));

  clipboard_copy_text(nullptr);
  EXPECT_EQ(clipboard_text(), widen(report)) << "null leaves the clipboard alone";
}

// Another window of this process holds the clipboard open from before the copy until
// `hold` after it started (or until the copy has returned, when `hold` is zero); returns the
// clipboard text afterwards.
std::optional<std::wstring> copy_while_clipboard_held(std::chrono::milliseconds hold) {
  clipboard_copy_text("before");
  std::atomic<int> opened{-1};  // -1 while the holder starts, then 1 or 0
  std::atomic<bool> release{false};
  std::thread holder([&] {
    HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 nullptr, nullptr);
    const bool ok = OpenClipboard(owner) != 0;
    opened = ok ? 1 : 0;
    const auto until = std::chrono::steady_clock::now() + hold;
    while (ok && !release && (hold.count() == 0 || std::chrono::steady_clock::now() < until))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ok) CloseClipboard();
    DestroyWindow(owner);
  });
  while (opened < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (opened == 1) clipboard_copy_text("after");
  release = true;
  holder.join();
  EXPECT_EQ(opened, 1);
  return clipboard_text();
}

TEST(ClipboardCopyText, ClipboardHeldForAMomentStillGetsTheText) {
  // A clipboard manager that reads every change keeps the clipboard for a few milliseconds.
  EXPECT_EQ(copy_while_clipboard_held(std::chrono::milliseconds(60)), std::wstring(L"after"));
}

TEST(ClipboardCopyText, ClipboardHeldThroughoutIsLeftAsItWas) {
  EXPECT_EQ(copy_while_clipboard_held(std::chrono::milliseconds(0)), std::wstring(L"before"));
}
}  // namespace
}  // namespace kestrane
