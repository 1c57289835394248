/*
 * Runs the tray's actions against MenuFixture and checks what they ask of the outside world:
 * elevated scripts, notices, opened links and clipboard text. Action factories return a callable,
 * so nothing is recorded until the second pair of parentheses runs it. The sign-on tests call
 * check_sso_notices with a view and the shared state; what was already announced is kept in that
 * state, which is why repeated passes stay quiet.
 */
#include "menu/actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "menu_fixture.h"

namespace kestrane {
namespace {

using testing::MenuFixture;

TEST(RestartService, RunsTheScriptElevatedAndNotifiesTheOutcome) {
  struct Case {
    std::optional<int32_t> exit;
    std::string notice;
  };
  // Each case gets a fresh fixture, so its notice list holds just that run's outcome. A missing
  // exit code makes the recorder report a write error in place of a run.
  for (const Case& c : {Case{0, "核心服务已重启。"}, Case{2, "重启服务返回错误码 2"},
                        Case{-1, "重启服务返回错误码 -1"},
                        Case{std::nullopt, "重启服务失败：Access is denied."}}) {
    MenuFixture f;
    f.rec->script_exit = c.exit;
    f.actions->restart_service()();
    EXPECT_EQ(f.rec->notices, std::vector<std::string>{c.notice});
    // When the script cannot be written the recorder stores neither script nor command, so
    // indexing them would be out of range.
    if (c.exit) {
      ASSERT_EQ(f.rec->scripts.size(), 1u);
      // Each line end counts as two bytes: 11 for the echo line, 29 for the stop line and 30 for
      // the start line make 70.
      EXPECT_EQ(f.rec->scripts[0].size(), 70u);
      EXPECT_EQ(f.rec->scripts[0],
                "@echo off\r\nnet stop QuorvaneOneService\r\nnet start QuorvaneOneService\r\n");
      EXPECT_EQ(f.rec->elevated[0].program, "C:\\Temp\\harbolt-restart-service.bat");
      EXPECT_TRUE(f.rec->elevated[0].arguments.empty());
      EXPECT_TRUE(f.rec->elevated[0].hidden);
    }
  }
}

TEST(OpenSsoLink, OnlyWebLinksReachTheShell) {
  MenuFixture f;
  // The scheme is matched without regard to case, and the link is passed on with its own spelling.
  for (const char* url : {"https://login.example/x", "HTTP://a/", "http://b"}) {
    f.actions->open_sso_link(url)();
  }
  // A single slash after the scheme or a space before it is enough for refusal; the text is not
  // trimmed or repaired first.
  for (const char* url : {"file:///C:/Windows/System32/calc.exe", "C:\\evil.exe",
                          "ms-settings:", "javascript:alert(1)", "", "https:/x", " https://x"}) {
    f.actions->open_sso_link(url)();
  }
  EXPECT_EQ(f.rec->opened_urls,
            (std::vector<std::string>{"https://login.example/x", "HTTP://a/", "http://b"}));
}

TEST(CopyActions, TextWithNulIsNotCopiedButNoticeIsShown) {
  MenuFixture f;
  // The explicit length keeps all three characters; built from the literal alone, the string would
  // end at the NUL and be just "a".
  f.actions->copy_route(std::string("a\0b", 3))();
  f.actions->copy_node_address("x")();
  // Repeating a copy writes the clipboard and notifies again, so two copies and the refused one
  // make three notices.
  f.actions->copy_node_address("x")();
  EXPECT_EQ(f.rec->clipboard, (std::vector<std::string>{"x", "x"}));
  EXPECT_EQ(f.rec->notices.size(), 3u);
}

TEST(StatusText, MapsKnownCodesExactly) {
  EXPECT_EQ(status_text("OK"), "正常");
  EXPECT_EQ(status_text("NETWORK_IS_LOCKED"), "网络已锁定");
  EXPECT_EQ(status_text("CLIENT_TOO_OLD"), "客户端版本过旧");
  // Matching is case-sensitive, and a code without a translation comes back unchanged, the empty
  // one included.
  EXPECT_EQ(status_text("ok"), "ok");
  EXPECT_EQ(status_text(""), "");
}

TEST(SsoNotices, AnnouncedOnceInIdOrderAndAgainAfterOk) {
  MenuFixture f;
  const auto sso = [](Json id, const char* status, bool enabled = true, const char* url = "u") {
    Json n = {{"status", status}, {"ssoEnabled", enabled}, {"authenticationURL", url}};
    // A null id leaves the key out altogether, which stands for a network that reports no id.
    if (!id.is_null()) n["id"] = id;
    return n;
  };
  // Networks c and d stay silent, one for having SSO disabled, the other for its empty link. The
  // missing id is announced as empty text and so sorts first, while the numeric id gets no
  // announcement of its own.
  f.connect(Json::object(),
            Json::array({sso("bbbbbbbbbbbbbbbb", "AUTHENTICATION_REQUIRED", true, "u-b"),
                         sso("aaaaaaaaaaaaaaaa", "AUTHENTICATION_REQUIRED", true, "u-a"),
                         sso("cccccccccccccccc", "AUTHENTICATION_REQUIRED", false),
                         sso("dddddddddddddddd", "AUTHENTICATION_REQUIRED", true, ""),
                         sso(nullptr, "AUTHENTICATION_REQUIRED", true, "u-none"),
                         sso(7, "AUTHENTICATION_REQUIRED")}));
  std::vector<std::string> links;
  const SignOnNotifier notify = [&](const std::string& message, const std::string& url) {
    f.rec->notices.push_back(message);
    links.push_back(url);
    return true;
  };
  check_sso_notices(read_state_view(f.state), f.state, notify);
  // Nothing has changed since the first pass, so this one must add neither a notice nor a link.
  check_sso_notices(read_state_view(f.state), f.state, notify);
  EXPECT_EQ(f.rec->notices,
            (std::vector<std::string>{
                "网络  需要 SSO 认证，请选择「打开 SSO 登录链接」继续。",
                "网络 aaaaaaaaaaaaaaaa 需要 SSO 认证，请选择「打开 SSO 登录链接」继续。",
                "网络 bbbbbbbbbbbbbbbb 需要 SSO 认证，请选择「打开 SSO 登录链接」继续。"}));
  EXPECT_EQ(links, (std::vector<std::string>{"u-none", "u-a", "u-b"}))
      << "each announcement carries its own network's link";

  // The network reports OK and the menu is rebuilt: a later need is announced again.
  f.set_network_status(1, "OK");
  // Building the menu through the fixture also reconciles the state, which drops the network now
  // OK from the announced set. Without this step the later need would count as already announced.
  f.menu();
  check_sso_notices(read_state_view(f.state), f.state, notify);
  EXPECT_EQ(f.rec->notices.size(), 3u);
  f.set_network_status(1, "AUTHENTICATION_REQUIRED");
  check_sso_notices(read_state_view(f.state), f.state, notify);
  ASSERT_EQ(f.rec->notices.size(), 4u);
  EXPECT_EQ(f.rec->notices[3],
            "网络 aaaaaaaaaaaaaaaa 需要 SSO 认证，请选择「打开 SSO 登录链接」继续。");
}

// The balloon queue holds a few; a notice it refuses is not counted as announced and goes
// out at a later pass, once, in the same order.
TEST(SsoNotices, ANoticeThatCouldNotBeQueuedIsTriedAgainAtTheNextPass) {
  MenuFixture f;
  Json networks = Json::array();
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) {
    char id[17];
    // Zero-padded to sixteen hex digits, so text order equals numeric order; the seventeenth byte
    // holds the terminator. The ids end in a0 to c7.
    std::snprintf(id, sizeof id, "%016x", 0xa0 + i);
    ids.push_back(id);
    networks.push_back({{"id", id}, {"status", "AUTHENTICATION_REQUIRED"},
                        {"ssoEnabled", true}, {"authenticationURL", std::string("u-") + id}});
  }
  f.connect(Json::object(), networks);

  // Fewer places than the 40 networks, so the first pass has to leave 8 refused. Five leave per
  // pass, letting 5 more in on the second and the last 3 on the third.
  constexpr std::size_t kRoom = 32;
  std::vector<std::string> waiting, announced, links;
  const SignOnNotifier queue = [&](const std::string& message, const std::string& url) {
    if (waiting.size() == kRoom) return false;
    waiting.push_back(message);
    links.push_back(url);
    return true;
  };
  // One constant view serves all passes, so progress between them can come only from the records
  // in f.state.
  const StateView view = read_state_view(f.state);
  for (int pass = 0; pass < 10 && announced.size() < ids.size(); ++pass) {
    check_sso_notices(view, f.state, queue);
    // Between passes the shell shows a few and they go.
    const std::size_t shown = std::min<std::size_t>(5, waiting.size());
    announced.insert(announced.end(), waiting.begin(), waiting.begin() + shown);
    waiting.erase(waiting.begin(), waiting.begin() + shown);
  }
  // Notices still queued count as announced too. With these numbers the queue is already empty,
  // since eight passes of five show all 40.
  announced.insert(announced.end(), waiting.begin(), waiting.end());

  std::vector<std::string> expected;
  for (const std::string& id : ids) expected.push_back(sso_notice(id));
  EXPECT_EQ(announced, expected) << "every network once, in order of id";
  ASSERT_EQ(links.size(), ids.size());
  EXPECT_EQ(links.back(), "u-" + ids.back());
}

}  // namespace
}  // namespace kestrane
