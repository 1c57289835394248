#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "native/tray_text.h"
#include "tray/tray_host.h"
#include "tray/tray_icon_file.h"
#include "tray_test_support.h"
#include "test_paths.h"

namespace kestrane {
namespace {

using test::describe_current_menu;
using test::tray_window;

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::drain_messages();
    icon_ = write_tray_icon();
  }
  void TearDown() override {
    host_.reset();
    test::drain_messages();
  }
  void start(Menu menu) { host_ = std::make_unique<TrayHost>(icon_, std::move(menu)); }

  std::string icon_;
  std::unique_ptr<TrayHost> host_;
};

TEST_F(TrayTest, PopupIsNumberedDepthFirstWithState) {
  struct Case {
    const char* name;
    std::function<Menu()> menu;
    const char* popup;
  };
  const std::vector<Case> cases = {
      {"children are numbered before their parent",
       [] {
         return Menu{MenuItem::entry("A"),
                     MenuItem::submenu("B", {MenuItem::entry("b1"), MenuItem::entry("b2")}),
                     MenuItem::entry("C")};
       },
       "A=1000,B=1003[b1=1001,b2=1002],C=1004"},
      {"a separator takes a number",
       [] { return Menu{MenuItem::entry("A"), MenuItem::separator(), MenuItem::entry("B")}; },
       "A=1000,-=1,B=1002"},
      {"check marks, on a submenu too, and greyed entries",
       [] {
         return Menu{MenuItem::entry("开", {}, true),
                     MenuItem::entry("关", {}, false, true),
                     MenuItem::submenu("网络", {MenuItem::entry("x")}, true)};
       },
       "开=1000+checked,关=1001+disabled,网络=1003+checked[x=1002]"},
      {"empty submenus vanish, an entry named - is a separator",
       [] {
         return Menu{MenuItem::entry("A"), MenuItem::submenu("E", {}), MenuItem::entry("-"),
                     MenuItem::entry("B")};
       },
       "A=1000,-=1,B=1002"},
  };

  start({MenuItem::entry("first")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* previous = tray_current_menu();
    update_tray(*host_, std::nullopt, c.menu());
    EXPECT_EQ(describe_current_menu(), c.popup);
    EXPECT_FALSE(IsMenu(static_cast<HMENU>(previous))) << "the old popup is destroyed";
  }
}

TEST_F(TrayTest, CommandRunsTheActionOfTheCurrentMenuOnly) {
  std::vector<std::string> ran;
  auto captured = std::make_shared<int>(0);
  start({MenuItem::entry("a", [&ran] { ran.push_back("old a"); }),
         MenuItem::submenu("s", {MenuItem::entry("b", [&ran, captured] {
                             ran.push_back("old b");
                           })})});
  const HWND window = tray_window();
  ASSERT_NE(window, nullptr);

  // 1001 is "b" inside the submenu; the submenu item, numbers at or below 999 (0 is the
  // popup dismissed without a choice) and unknown numbers run nothing.
  for (WPARAM command : {1001, 1002, 999, 0, 1003}) SendMessageW(window, WM_COMMAND, command, 0);
  EXPECT_EQ(ran, std::vector<std::string>{"old b"});

  EXPECT_EQ(captured.use_count(), 2);
  update_tray(*host_, std::nullopt,
              {MenuItem::entry("info"), MenuItem::entry("new", [&ran] { ran.push_back("new"); })});
  EXPECT_EQ(captured.use_count(), 1) << "the replaced menu released its actions";

  SendMessageW(window, WM_COMMAND, 1001, 0);
  SendMessageW(window, WM_COMMAND, 1000, 0);  // an entry without an action does nothing
  EXPECT_EQ(ran, (std::vector<std::string>{"old b", "new"}));
}

TEST_F(TrayTest, PumpWaitsForMessagesOnlyAndReturnsOnWake) {
  start({MenuItem::entry("a")});
  test::MessageLog log;

  // An idle tray thread is woken by nothing of the layer's own: until the test's timer of
  // 6 seconds fires, no other thread timer has (the layer once had one every 5 seconds).
  const UINT_PTR own = SetTimer(nullptr, 0, 6000, nullptr);
  EXPECT_TRUE(test::pump_until([&] { return log.saw(WM_TIMER, nullptr); }));
  KillTimer(nullptr, own);
  EXPECT_EQ(log.thread_timers(), std::vector<UINT_PTR>{own});

  std::thread waker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tray_wake();
  });
  EXPECT_TRUE(test::pump_until([&] { return log.saw(test::kWakeMessage, tray_window()); }));
  waker.join();
}

TEST_F(TrayTest, PumpReportsTheQuitMessage) {
  start({MenuItem::entry("a")});
  // WM_CLOSE destroys the hidden window, whose end posts the quit message.
  PostMessageW(tray_window(), WM_CLOSE, 0, 0);
  int result = 0;
  for (int i = 0; i < 100 && result == 0; ++i) result = tray_pump();
  EXPECT_EQ(result, -1);
}

// What a timer saw of the popup menu while it was open, and how it closed it.
struct PopupSeen {
  bool open = false;
  RECT rect{};
};
std::atomic<bool> g_timer_fired{false};
PopupSeen g_popup;
bool g_close_with_escape = false;

void CALLBACK close_popup(HWND, UINT, UINT_PTR, DWORD) {
  // Wine reports menu mode but not popup-menu mode, so the shown popup window (class
  // #32768) is the evidence that TrackPopupMenu is running.
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  const HWND popup = FindWindowW(L"#32768", nullptr);
  if (GetGUIThreadInfo(GetCurrentThreadId(), &info) && (info.flags & GUI_INMENUMODE) &&
      popup != nullptr && IsWindowVisible(popup)) {
    g_popup.open = true;
    GetWindowRect(popup, &g_popup.rect);
  }
  if (g_close_with_escape && popup != nullptr) {
    // The menu's own loop takes it, as it does a key the user pressed.
    PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(popup, WM_KEYUP, VK_ESCAPE, 0);
  } else {
    EndMenu();
  }
  g_timer_fired = true;
}

PopupSeen popup_after(const std::function<void()>& click, bool escape = false) {
  g_timer_fired = false;
  g_popup = {};
  g_close_with_escape = escape;
  click();
  const UINT_PTR timer = SetTimer(nullptr, 0, 500, close_popup);
  test::pump_until([] { return g_timer_fired.load(); });
  KillTimer(nullptr, timer);
  // Let the popup's loop end and the tray finish its dispatch.
  test::drain_messages();
  return g_popup;
}

bool popup_opens_after(const std::function<void()>& click) { return popup_after(click).open; }

// Every call reaches this stand-in for the shell. It takes the icon, and NIM_SETVERSION only
// when it is a shell of version 4 or later.
bool g_shell_version_4 = true;
std::vector<DWORD> g_shell_calls;

int fake_shell(unsigned long message, void* data) {
  g_shell_calls.push_back(static_cast<DWORD>(message));
  if (message == NIM_SETVERSION) {
    return g_shell_version_4 &&
           static_cast<NOTIFYICONDATAW*>(data)->uVersion == NOTIFYICON_VERSION_4;
  }
  return 1;
}

class TrayShellTest : public TrayTest {
 protected:
  void SetUp() override {
    g_shell_calls.clear();
    tray_set_shell_notify(&fake_shell);
    TrayTest::SetUp();
  }
  void TearDown() override {
    TrayTest::TearDown();
    tray_set_shell_notify(nullptr);
    g_shell_version_4 = true;
  }
};

// Version 4: the event in the low word, the icon id (0) in the high word, and the point the
// shell anchors the menu at in wParam: the icon for the keyboard, the cursor for a click.
LPARAM v4(UINT event) { return MAKELPARAM(event, 0); }
WPARAM at(int x, int y) { return MAKEWPARAM(x, y); }

TEST_F(TrayShellTest, TheMenuOpensAtTheShellsPointOrTheCursor) {
  int runs = 0;
  struct Case {
    const char* name;
    bool version_4;
    std::vector<std::pair<WPARAM, LPARAM>> events;  // posted in this order
    bool opens;
    std::optional<POINT> anchor;  // none: at the cursor
  };
  const std::vector<Case> cases = {
      {"Enter or Space on the icon", true, {{at(200, 150), v4(NIN_KEYSELECT)}}, true,
       POINT{200, 150}},
      {"the context-menu key", true, {{at(260, 180), v4(WM_CONTEXTMENU)}}, true, POINT{260, 180}},
      {"a left click", true, {{0, v4(WM_LBUTTONUP)}, {at(220, 160), v4(NIN_SELECT)}}, true,
       POINT{220, 160}},
      {"a right click", true, {{0, v4(WM_RBUTTONUP)}, {at(240, 170), v4(WM_CONTEXTMENU)}}, true,
       POINT{240, 170}},
      {"a button release alone waits for the event after it", true, {{0, v4(WM_LBUTTONUP)}},
       false, std::nullopt},
      {"the mouse passing over the icon", true, {{at(200, 150), v4(WM_MOUSEMOVE)}}, false,
       std::nullopt},
      {"an older shell: left button", false, {{0, WM_LBUTTONUP}}, true, std::nullopt},
      {"an older shell: right button", false, {{0, WM_RBUTTONUP}}, true, std::nullopt},
      {"an older shell: the mouse passing", false, {{0, WM_MOUSEMOVE}}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_shell_version_4 = c.version_4;
    start({MenuItem::entry("a", [&runs] { ++runs; })});
    const HWND window = tray_window();
    SetCursorPos(310, 210);
    const PopupSeen seen = popup_after([&] {
      for (const auto& [wparam, lparam] : c.events) {
        PostMessageW(window, test::kIconMessage, wparam, lparam);
      }
    });
    EXPECT_EQ(seen.open, c.opens);
    if (seen.open) {
      POINT expected{};
      if (c.anchor) {
        expected = *c.anchor;
      } else {
        GetCursorPos(&expected);
      }
      EXPECT_EQ(seen.rect.left, expected.x);
      EXPECT_EQ(seen.rect.top, expected.y);
    }
    EXPECT_EQ(describe_current_menu(), "a=1000") << "the menu survives being shown";
    host_.reset();
  }
  EXPECT_EQ(runs, 0) << "a menu dismissed without a choice runs nothing";
}

TEST_F(TrayShellTest, EscOnAKeyboardMenuGivesTheFocusBackToTheIcon) {
  struct Case {
    const char* name;
    std::vector<std::pair<WPARAM, LPARAM>> events;
    bool escape;
    bool focus_back;
  };
  const std::vector<Case> cases = {
      {"Enter, then Esc", {{at(200, 150), v4(NIN_KEYSELECT)}}, true, true},
      {"the context-menu key, then Esc", {{at(200, 150), v4(WM_CONTEXTMENU)}}, true, true},
      {"Enter, then closed otherwise", {{at(200, 150), v4(NIN_KEYSELECT)}}, false, false},
      {"a right click, then Esc",
       {{0, v4(WM_RBUTTONUP)}, {at(200, 150), v4(WM_CONTEXTMENU)}}, true, false},
      {"a left click, then Esc", {{at(200, 150), v4(NIN_SELECT)}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start({MenuItem::entry("a")});
    const HWND window = tray_window();
    g_shell_calls.clear();
    const PopupSeen seen = popup_after(
        [&] {
          for (const auto& [wparam, lparam] : c.events) {
            PostMessageW(window, test::kIconMessage, wparam, lparam);
          }
        },
        c.escape);
    EXPECT_TRUE(seen.open);
    const bool focused =
        std::find(g_shell_calls.begin(), g_shell_calls.end(), NIM_SETFOCUS) != g_shell_calls.end();
    EXPECT_EQ(focused, c.focus_back);
    host_.reset();
  }
}

std::vector<NOTIFYICONDATAW> g_tip_calls;

TEST_F(TrayShellTest, TheTooltipShowsWithVersion4) {
  tray_set_shell_notify([](unsigned long message, void* data) {
    if (message == NIM_MODIFY || message == NIM_ADD) {
      g_tip_calls.push_back(*static_cast<NOTIFYICONDATAW*>(data));
    }
    return fake_shell(message, data);
  });
  g_tip_calls.clear();
  start({MenuItem::entry("a")});
  set_tray_tooltip("Kestrane — 已连接，2 个网络");
  ASSERT_FALSE(g_tip_calls.empty());
  const NOTIFYICONDATAW& last = g_tip_calls.back();
  EXPECT_EQ(last.uFlags & (NIF_TIP | NIF_SHOWTIP), static_cast<UINT>(NIF_TIP | NIF_SHOWTIP))
      << "version 4 shows no tooltip without NIF_SHOWTIP";
  EXPECT_EQ(std::wstring(last.szTip), L"Kestrane — 已连接，2 个网络");
  EXPECT_NE(std::find(g_shell_calls.begin(), g_shell_calls.end(), NIM_SETVERSION),
            g_shell_calls.end());
}

// A second launch of the program is another process; it reaches the running tray's
// window by its class name.
DWORD run_show_menu_program() {
  std::wstring path = widen(std::string(KESTRANE_TEST_PROGRAMS) + "/tray_show_menu.exe");
  if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 1000 + GetLastError();
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

TEST_F(TrayTest, SecondLaunchOpensTheRunningTraysMenu) {
  start({MenuItem::entry("a")});
  EXPECT_TRUE(popup_opens_after([] { EXPECT_EQ(run_show_menu_program(), 0u); }));

  host_.reset();
  EXPECT_EQ(run_show_menu_program(), 1u) << "no tray runs any more";
}

TEST_F(TrayTest, WithoutATrayTheCrossThreadCallsDoNothing) {
  EXPECT_EQ(tray_current_menu(), nullptr);
  EXPECT_EQ(tray_show_running_menu(), 0);
  EXPECT_EQ(tray_notify("无托盘"), -1);
  // A wake aimed at no window would land in the caller's own queue as a thread message.
  tray_wake();
  MSG message;
  EXPECT_FALSE(PeekMessageW(&message, nullptr, test::kWakeMessage, test::kWakeMessage, PM_REMOVE));
}

// The shell keeps one balloon per icon: a second one handed over at once would replace the
// first. Each waits until the shell reports the shown one gone (or never reports it shown).
TEST_F(TrayShellTest, BalloonsRaisedTogetherAreShownOneAfterTheOther) {
  start({MenuItem::entry("a")});
  const HWND window = tray_window();
  for (const char* message :
       {"已复制网络 ID 到剪贴板。", "已复制网络 ID 到剪贴板。", "核心服务已重启。"}) {
    EXPECT_EQ(tray_notify(message), 0);
  }
  EXPECT_EQ(tray_waiting_balloons(), 2) << "the first is shown, two wait";

  struct Step {
    const char* name;
    LPARAM lparam;
    int waiting;
  };
  for (const Step& step : {Step{"the mouse moves over the icon", WM_MOUSEMOVE, 2},
                           Step{"the shown one timed out", NIN_BALLOONTIMEOUT, 1},
                           Step{"the shown one was clicked", NIN_BALLOONUSERCLICK, 0}}) {
    SendMessageW(window, test::kIconMessage, 0, step.lparam);
    EXPECT_EQ(tray_waiting_balloons(), step.waiting) << step.name;
  }

  // A shell that never reports the balloon shown: after a while the next one goes.
  EXPECT_EQ(tray_notify("第四条"), 0);
  EXPECT_EQ(tray_waiting_balloons(), 1);
  EXPECT_TRUE(test::pump_until([] { return tray_waiting_balloons() == 0; }));
}

TEST(BalloonText, IsCutToTheCapacityBetweenCharacters) {
  struct Case {
    const char* name;
    std::wstring source;
    size_t capacity;
    std::wstring kept;
  };
  const std::wstring rocket = L"\xD83D\xDE80";  // one character, two units
  const Case cases[] = {
      {"shorter than the capacity", L"网络", 8, L"网络"},
      {"exactly capacity - 1 units", L"abc", 4, L"abc"},
      {"one unit too long", L"abcd", 4, L"abc"},
      {"a pair cut in half is dropped whole", L"ab" + rocket, 4, L"ab"},
      {"a pair that fits is kept", L"a" + rocket + L"b", 4, L"a" + rocket},
      {"only the first half fits", rocket, 2, L""},
      {"a whole pair at the end of the text", L"a" + rocket, 4, L"a" + rocket},
      {"capacity 1", L"abc", 1, L""},
  };
  for (const Case& c : cases) {
    std::vector<wchar_t> target(c.capacity + 1, L'#');
    tray_copy_truncated(target.data(), c.capacity, c.source.c_str());
    EXPECT_EQ(std::wstring(target.data()), c.kept) << c.name;
    EXPECT_EQ(target[c.capacity], L'#') << c.name << ": nothing written past the capacity";
  }
}

}  // namespace
}  // namespace kestrane
