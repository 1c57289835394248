// The tray against a shell that is slow to come up and that reports balloons in its own
// order: every call the tray layer makes goes to a stand-in here (tray_set_shell_notify),
// and the shell's answers are the callback messages posted to the hidden window.

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/tray_status_win32.h"
#include "menu/notices.h"
#include "state/state_view.h"
#include "tests/unit/menu/menu_fixture.h"
#include "tray/tray_host.h"
#include "tray/tray_icon_file.h"
#include "tray_test_support.h"

namespace kestrane {
namespace {

using test::tray_window;

struct ShellCall {
  DWORD message;
  NOTIFYICONDATAW data;
  bool window_alive;  // the window the call names still existed when it was made
  bool icon_alive;    // the image it handed was still an icon when the call returned
};

// A message the stand-in sends to the tray's window from inside its next call, as Windows
// delivers messages sent from other threads and processes while Shell_NotifyIconW waits.
struct Inside {
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
};

// Refuses NIM_ADD `refusals` times, and then, as a shell does, for an icon it already holds;
// refuses the next `balloon_refusals` balloons, and anything else while it holds no icon.
struct Shell {
  int refusals = 0;
  int balloon_refusals = 0;
  bool has_icon = false;
  std::vector<ShellCall> calls;
  Inside inside;
};
Shell g_shell;

bool is_icon(HICON icon) {
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return false;
  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  return true;
}

int answer_call(unsigned long message, NOTIFYICONDATAW* icon);

int stand_in_shell(unsigned long message, void* data) {
  auto* icon = static_cast<NOTIFYICONDATAW*>(data);
  const size_t index = g_shell.calls.size();
  g_shell.calls.push_back(
      {static_cast<DWORD>(message), *icon, IsWindow(icon->hWnd) != FALSE, true});
  const Inside inside = std::exchange(g_shell.inside, Inside{});
  // TaskbarCreated announces a new shell, which holds nothing yet.
  if (inside.message != 0 && inside.message == RegisterWindowMessageW(L"TaskbarCreated"))
    g_shell.has_icon = false;
  if (inside.message != 0) SendMessageW(icon->hWnd, inside.message, inside.wparam, inside.lparam);
  // Shell_NotifyIconW copies the record as the call starts; the shell copies the image it
  // names as the call ends.
  const NOTIFYICONDATAW& handed = g_shell.calls[index].data;
  g_shell.calls[index].icon_alive = !(handed.uFlags & NIF_ICON) || is_icon(handed.hIcon);
  return answer_call(message, icon);
}

int answer_call(unsigned long message, NOTIFYICONDATAW* icon) {
  if (message == NIM_ADD) {
    if (g_shell.refusals > 0 || g_shell.has_icon) {
      if (g_shell.refusals > 0) --g_shell.refusals;
      return 0;
    }
    g_shell.has_icon = true;
    return 1;
  }
  if (message == NIM_DELETE) {
    const bool had = g_shell.has_icon;
    g_shell.has_icon = false;
    return had;
  }
  if (message == NIM_MODIFY && (icon->uFlags & NIF_INFO) && g_shell.balloon_refusals > 0) {
    --g_shell.balloon_refusals;
    return 0;
  }
  return g_shell.has_icon;
}

int count(DWORD message) {
  int n = 0;
  for (const ShellCall& c : g_shell.calls) n += c.message == message;
  return n;
}

// The balloon texts handed to the shell, in order.
std::vector<std::wstring> balloons_handed() {
  std::vector<std::wstring> texts;
  for (const ShellCall& c : g_shell.calls) {
    if (c.message == NIM_MODIFY && (c.data.uFlags & NIF_INFO)) texts.push_back(c.data.szInfo);
  }
  return texts;
}

class TrayShellHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::drain_messages();
    g_shell = {};
    tray_set_shell_notify(&stand_in_shell);
  }
  void TearDown() override {
    host_.reset();
    tray_set_shell_notify(nullptr);
    test::drain_messages();
  }
  void start(TrayHooks hooks = {}) {
    host_ = std::make_unique<TrayHost>(write_tray_icon(), Menu{MenuItem::entry("a")}, hooks);
  }
  static void shell_says(UINT event) {
    SendMessageW(tray_window(), test::kIconMessage, 0, MAKELPARAM(event, 0));
  }

  std::unique_ptr<TrayHost> host_;
};

TEST_F(TrayShellHookTest, AnIconTheShellRefusedAtFirstAppearsLaterAsItWouldHave) {
  g_shell.refusals = 3;
  start();
  set_tray_tooltip("Kestrane — 已连接，2 个网络");
  EXPECT_TRUE(notify_balloon("已复制网络 ID 到剪贴板。")) << "a balloon waits for the icon";
  EXPECT_EQ(count(NIM_ADD), 1);
  EXPECT_TRUE(balloons_handed().empty());

  // Tried again every few seconds...
  EXPECT_TRUE(test::pump_until([] { return count(NIM_ADD) == 2; }));
  // ...and at once when the shell announces itself.
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  SendMessageW(tray_window(), taskbar_created, 0, 0);
  EXPECT_EQ(count(NIM_ADD), 3);
  EXPECT_FALSE(g_shell.has_icon);
  SendMessageW(tray_window(), taskbar_created, 0, 0);
  ASSERT_TRUE(g_shell.has_icon);
  EXPECT_EQ(count(NIM_ADD), 4);

  const ShellCall* added = nullptr;
  for (const ShellCall& c : g_shell.calls) {
    if (c.message == NIM_ADD) added = &c;
  }
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(std::wstring(added->data.szTip), L"Kestrane — 已连接，2 个网络");
  EXPECT_EQ(added->data.uFlags & (NIF_TIP | NIF_SHOWTIP | NIF_ICON | NIF_MESSAGE),
            static_cast<UINT>(NIF_TIP | NIF_SHOWTIP | NIF_ICON | NIF_MESSAGE));
  EXPECT_NE(added->data.hIcon, nullptr);
  EXPECT_EQ(balloons_handed(), std::vector<std::wstring>{L"已复制网络 ID 到剪贴板。"})
      << "the balloon raised meanwhile follows the icon";
  EXPECT_EQ(count(NIM_SETVERSION), 1);

  // Once there, it is not added again: longer than the retry period passes (a timer of the
  // test's own, as the tray sets none that would wake it).
  test::MessageLog log;
  const UINT_PTR own = SetTimer(nullptr, 0, 3500, nullptr);
  EXPECT_TRUE(test::pump_until([&] { return log.saw(WM_TIMER, nullptr); }));
  KillTimer(nullptr, own);
  EXPECT_EQ(count(NIM_ADD), 4);
}

// The installer and the uninstaller end a running tray with WM_CLOSE. The icon must go while
// its window is still there to name it; a NIM_DELETE for a window that is gone finds nothing,
// and the shell shows a dead icon beside the new one until the mouse passes over it.
TEST_F(TrayShellHookTest, WmCloseRemovesTheIconWhileItsWindowExists) {
  struct Case {
    const char* name;
    int add_refusals;
    int balloons;
  };
  const Case cases[] = {
      {"the icon shown", 0, 0},
      {"a balloon with the shell and two waiting", 0, 3},
      {"the shell has refused the icon so far", 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_shell = {};
    g_shell.refusals = c.add_refusals;
    start();
    for (int i = 0; i < c.balloons; ++i) ASSERT_TRUE(notify_balloon("通知 " + std::to_string(i)));
    const HWND window = tray_window();
    ASSERT_NE(window, nullptr);

    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    ASSERT_FALSE(g_shell.calls.empty());
    const ShellCall last = g_shell.calls.back();
    EXPECT_EQ(last.message, static_cast<DWORD>(NIM_DELETE));
    EXPECT_EQ(last.data.hWnd, window);
    EXPECT_EQ(last.data.uID, 0u);
    EXPECT_TRUE(last.window_alive);
    EXPECT_FALSE(g_shell.has_icon);

    // The tray's own end afterwards tells the shell nothing more.
    const size_t calls = g_shell.calls.size();
    host_.reset();
    EXPECT_EQ(g_shell.calls.size(), calls);
    test::drain_messages();
  }
}

// While a call waits on the shell, the window gets what other threads and processes send it.
// The installer's WM_CLOSE or the end of the session then still removes the icon while the
// window exists, and nothing reaches the shell after that; a new shell or a new scaling
// loads a new image, but the one the waiting call hands the shell stays valid until it
// returns.
TEST_F(TrayShellHookTest, MessagesSentWhileACallWaitsOnTheShell) {
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  static RECT suggested{0, 0, 1, 1};
  struct Case {
    const char* name;
    Inside inside;
    bool balloon;  // the call out hands a balloon, else the new tip
    bool ends;
  };
  const Case cases[] = {
      {"WM_CLOSE inside NIM_MODIFY", {WM_CLOSE}, false, true},
      {"WM_CLOSE inside a balloon", {WM_CLOSE}, true, true},
      {"WM_ENDSESSION inside NIM_MODIFY", {WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF}, false, true},
      {"TaskbarCreated inside NIM_MODIFY", {taskbar_created}, false, false},
      {"WM_DPICHANGED inside NIM_MODIFY",
       {WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)}, false, false},
  };
  static size_t deleted_by_end_of_session;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_shell = {};
    // The end of the session removes the icon, as the program's own does before it ends the
    // process.
    deleted_by_end_of_session = 0;
    TrayHooks hooks{};
    hooks.end_session = [](void*) {
      tray_remove_icon();
      deleted_by_end_of_session = static_cast<size_t>(count(NIM_DELETE));
    };
    start(hooks);
    const HWND window = tray_window();
    ASSERT_NE(window, nullptr);
    const size_t before = g_shell.calls.size();
    g_shell.inside = c.inside;
    if (c.balloon) {
      ASSERT_TRUE(notify_balloon("通知"));
    } else {
      set_tray_tooltip("Kestrane — 已连接，1 个网络");
    }
    ASSERT_GT(g_shell.calls.size(), before);
    const ShellCall& out = g_shell.calls[before];
    EXPECT_TRUE(out.icon_alive) << "the image handed was destroyed while the call was out";

    if (c.ends) {
      EXPECT_EQ(count(NIM_DELETE), 1);
      const ShellCall& last = g_shell.calls.back();
      EXPECT_EQ(last.message, static_cast<DWORD>(NIM_DELETE)) << "a call after NIM_DELETE";
      EXPECT_TRUE(last.window_alive) << "NIM_DELETE after the window went";
      if (c.inside.message == WM_ENDSESSION) {
        EXPECT_EQ(deleted_by_end_of_session, 1u) << "the icon was still there at the end";
      } else {
        EXPECT_FALSE(IsWindow(window));
      }
      const size_t calls = g_shell.calls.size();
      host_.reset();
      EXPECT_EQ(g_shell.calls.size(), calls) << "the tray's own end tells the shell more";
    } else {
      // The new shell got the icon again, with a live image and the new tip.
      ASSERT_FALSE(g_shell.calls.empty());
      const ShellCall& last = g_shell.calls.back();
      EXPECT_TRUE(last.message == NIM_MODIFY || last.message == NIM_SETVERSION) << last.message;
      const ShellCall* told = nullptr;
      for (const ShellCall& call : g_shell.calls) {
        if (call.message == NIM_ADD || call.message == NIM_MODIFY) told = &call;
      }
      ASSERT_NE(told, nullptr);
      EXPECT_TRUE(is_icon(told->data.hIcon)) << "the shell was last told of a destroyed image";
      EXPECT_EQ(std::wstring(told->data.szTip), L"Kestrane — 已连接，1 个网络");
      host_.reset();
    }
    test::drain_messages();
  }
}

// A shell that is going away (Explorer restarting, before TaskbarCreated) refuses the balloon
// it is handed. That notice stays first in line and the icon counts as gone: nothing more is
// handed until the icon is added again, by the retry timer or on TaskbarCreated, and then every
// notice goes out in order; the sign-on notice, recorded as announced when it was queued,
// among them, its click opening its link.
TEST_F(TrayShellHookTest, ARefusedBalloonWaitsForTheIconToComeBack) {
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  const std::string id = "8056c2e21c000001";
  const std::string url = "https://sso.example/" + id;
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "the shell restarts" : "the shell kept the icon: the retry timer");
    g_shell = {};
    testing::MenuFixture f;
    f.connect(Json::object(), Json::array({{{"id", id},
                                            {"status", "AUTHENTICATION_REQUIRED"},
                                            {"ssoEnabled", true},
                                            {"authenticationURL", url}}}));
    start();
    g_shell.balloon_refusals = 1;
    ASSERT_TRUE(notify_balloon("已复制网络 ID 到剪贴板。"));
    check_sso_notices(read_state_view(f.state), f.state, sign_on_balloons(*f.actions));
    ASSERT_TRUE(notify_balloon("核心服务已重启。"));
    EXPECT_EQ(balloons_handed(), std::vector<std::wstring>{L"已复制网络 ID 到剪贴板。"});
    EXPECT_EQ(tray_waiting_balloons(), 3) << "the refused one waits first in line";
    EXPECT_TRUE(f.state.sso_notified->with([&](auto& ids) { return ids.count(id) == 1; }));

    if (restart) {
      g_shell.has_icon = false;
      SendMessageW(tray_window(), taskbar_created, 0, 0);
    } else {
      EXPECT_TRUE(test::pump_until([] { return balloons_handed().size() == 2; }));
    }
    const std::vector<std::wstring> first_two = {L"已复制网络 ID 到剪贴板。",
                                                 L"已复制网络 ID 到剪贴板。"};
    EXPECT_EQ(balloons_handed(), first_two);
    shell_says(NIN_BALLOONSHOW);
    shell_says(NIN_BALLOONTIMEOUT);
    shell_says(NIN_BALLOONSHOW);
    shell_says(NIN_BALLOONUSERCLICK);
    const std::vector<std::wstring> all = {L"已复制网络 ID 到剪贴板。", L"已复制网络 ID 到剪贴板。",
                                           widen(sso_notice(id)), L"核心服务已重启。"};
    EXPECT_EQ(balloons_handed(), all);
    EXPECT_EQ(f.rec->opened_urls, std::vector<std::string>{url});
    EXPECT_EQ(tray_waiting_balloons(), 0);
    host_.reset();
  }
}

// Three notices wait; the shell then reports in its own order. Its messages say nothing of
// which balloon they are about, so only one is with the shell at a time, and a click belongs
// to that one, whatever came before it. "turn" is the timer of the wait for a balloon the
// shell has not reported shown; it may already be queued when the report comes.
TEST_F(TrayShellHookTest, EveryOrderOfShellReportsCreditsTheClickToItsOwnNotice) {
  struct Case {
    const char* name;
    std::vector<const char*> steps;
    std::vector<std::string> clicked;
  };
  const std::vector<Case> cases = {
      {"shown, clicked", {"show", "click"}, {"A"}},
      {"clicked on a shell that does not report showing", {"click"}, {"A"}},
      {"the first timed out, the second clicked", {"show", "timeout", "show", "click"}, {"B"}},
      {"the first hidden, the second clicked", {"show", "hide", "show", "click"}, {"B"}},
      {"the first never shown, the second clicked", {"turn", "show", "click"}, {"B"}},
      {"the first dropped before showing", {"timeout", "show", "click"}, {"B"}},
      {"a shown one outlasts the wait, even a timer queued before", {"show", "turn", "click"},
       {"A"}},
      {"shown twice, clicked", {"show", "show", "click"}, {"A"}},
      {"each clicked in turn", {"show", "click", "show", "click", "show", "click"},
       {"A", "B", "C"}},
      {"the third clicked", {"show", "timeout", "show", "hide", "show", "click"}, {"C"}},
      {"all gone, then a stray click",
       {"show", "timeout", "show", "timeout", "show", "timeout", "click"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_shell = {};
    start();
    std::vector<std::string> clicked;
    for (const char* name : {"A", "B", "C"}) {
      ASSERT_TRUE(notify_balloon(std::string("通知 ") + name,
                                 [&clicked, name] { clicked.push_back(name); }));
    }
    for (const std::string step : c.steps) {
      if (step == "show") shell_says(NIN_BALLOONSHOW);
      if (step == "hide") shell_says(NIN_BALLOONHIDE);
      if (step == "timeout") shell_says(NIN_BALLOONTIMEOUT);
      if (step == "click") shell_says(NIN_BALLOONUSERCLICK);
      if (step == "turn") SendMessageW(tray_window(), WM_TIMER, 1, 0);
    }
    EXPECT_EQ(clicked, c.clicked);
    host_.reset();
  }
}

// 40 networks need sign-on at once, more than the balloon queue holds: each is announced
// once, in order of ID, as the shell shows and ends them; a click on a late one opens its own
// link.
TEST_F(TrayShellHookTest, FortyNetworksNeedingSignOnAreAllAnnounced) {
  testing::MenuFixture f;
  Json networks = Json::array();
  std::vector<std::wstring> expected;
  for (int i = 0; i < 40; ++i) {
    char id[17];
    std::snprintf(id, sizeof id, "%016x", 0x1000 + i);
    networks.push_back({{"id", id},
                        {"status", "AUTHENTICATION_REQUIRED"},
                        {"ssoEnabled", true},
                        {"authenticationURL", std::string("https://sso.example/") + id}});
    expected.push_back(widen(sso_notice(id)));
  }
  f.connect(Json::object(), networks);
  start();
  const SignOnNotifier notify = sign_on_balloons(*f.actions);
  const StateView view = read_state_view(f.state);

  // Tray-loop passes, between them the shell shows the handed balloon and lets it go; the
  // 36th (one that did not fit at first) is clicked.
  for (int pass = 0; pass < 100 && balloons_handed().size() < expected.size(); ++pass) {
    check_sso_notices(view, f.state, notify);
    shell_says(NIN_BALLOONSHOW);
    shell_says(balloons_handed().size() == 36 ? NIN_BALLOONUSERCLICK : NIN_BALLOONTIMEOUT);
  }
  check_sso_notices(view, f.state, notify);
  EXPECT_EQ(balloons_handed(), expected);
  char clicked[17];
  std::snprintf(clicked, sizeof clicked, "%016x", 0x1000 + 35);
  EXPECT_EQ(f.rec->opened_urls, std::vector<std::string>{std::string("https://sso.example/") +
                                                         clicked});
}

}  // namespace
}  // namespace kestrane
