#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "native/tray_text.h"
#include "tray/tray_host.h"
#include "tray_test_support.h"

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

TEST_F(TrayTest, PumpReturnsOnTheTimerAndOnWake) {
  start({MenuItem::entry("a")});
  test::MessageLog log;

  // Nothing else is posted to this thread, so only the 5-second thread timer can end the
  // wait.
  EXPECT_TRUE(test::pump_until([&] { return log.saw(WM_TIMER, nullptr); }));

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

// Closes whatever popup menu is open when the timer fires and notes whether one was.
std::atomic<bool> g_timer_fired{false};
std::atomic<bool> g_popup_was_open{false};

void CALLBACK close_popup(HWND, UINT, UINT_PTR, DWORD) {
  // Wine reports menu mode but not popup-menu mode, so the shown popup window (class
  // #32768) is the evidence that TrackPopupMenu is running.
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  const HWND popup = FindWindowW(L"#32768", nullptr);
  if (GetGUIThreadInfo(GetCurrentThreadId(), &info) && (info.flags & GUI_INMENUMODE) &&
      popup != nullptr && IsWindowVisible(popup)) {
    g_popup_was_open = true;
  }
  EndMenu();
  g_timer_fired = true;
}

bool popup_opens_after(const std::function<void()>& click) {
  g_timer_fired = false;
  g_popup_was_open = false;
  click();
  const UINT_PTR timer = SetTimer(nullptr, 0, 500, close_popup);
  test::pump_until([] { return g_timer_fired.load(); });
  KillTimer(nullptr, timer);
  return g_popup_was_open;
}

TEST_F(TrayTest, IconButtonReleaseOpensThePopupAndDismissingItRunsNothing) {
  int runs = 0;
  start({MenuItem::entry("a", [&runs] { ++runs; })});
  const HWND window = tray_window();

  struct Case {
    const char* name;
    LPARAM mouse;
    bool opens;
  };
  for (const Case& c : {Case{"left button", WM_LBUTTONUP, true},
                        Case{"right button", WM_RBUTTONUP, true},
                        Case{"mouse move", WM_MOUSEMOVE, false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(popup_opens_after([&] { PostMessageW(window, test::kIconMessage, 0, c.mouse); }),
              c.opens);
  }
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(describe_current_menu(), "a=1000") << "the menu survives being shown";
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
// first. Each waits until the shell reports the shown one gone (or its turn is over).
TEST_F(TrayTest, BalloonsRaisedTogetherAreShownOneAfterTheOther) {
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

  // A shell that never reports the end: the turn timer lets the next one go.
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
