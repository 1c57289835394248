/*
 * Builds the tray menu from service answers, pending joins and saved networks, then checks its
 * rendered lines and what its entries do when chosen. Most tests feed answers through
 * MenuFixture::connect and call menu(), which reads a view, reconciles it with the state and
 * builds from it. Rendered lines carry marks such as "[x] " and " >" that are not part of an
 * item's text, so lookups through choose use the bare text. The last test takes the reading,
 * reconciling and building steps apart to show which of them changes the state.
 */
#include "menu/build_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>
#include <tuple>
#include <utility>

#include "menu_fixture.h"

namespace kestrane {
namespace {

using testing::MenuFixture;
using testing::render;
using Lines = std::vector<std::string>;

// The closing lines of a connected menu while autostart is off; with it on, the first line gains a
// check mark. The two indented lines are the children of the advanced submenu.
const Lines kTail = {"开机时启动界面 ", "连接诊断...", "高级设置 >", "  配置中继",
                     "  配置 Planet", "重启核心服务", "关于 ", "退出通知栏"};

// Takes the first list by value, so it can be extended and returned while the caller's list stays
// as it was.
Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Json status() { return {{"address", "89e92ceee5"}, {"version", "1.14.2"}}; }

TEST(BuildMenu, WaitsForAServiceThatIsNotConnected) {
  MenuFixture f;
  EXPECT_EQ(render(f.menu()), (Lines{"(off) 正在等待 Quorvane 核心服务...", "退出通知栏"}));

  f.connect(status(), Json::array());
  // Having answers is not enough: once the client is offline the menu shrinks to the same two
  // lines as before the first contact.
  f.with_client(testing::go_offline);  // answers kept, but not current
  EXPECT_EQ(render(f.menu()), (Lines{"(off) 正在等待 Quorvane 核心服务...", "退出通知栏"}));
  // Quitting has to work without a service, and it does so by raising the shared flag.
  testing::choose(f.menu(), {"退出通知栏"});
  EXPECT_TRUE(f.state.quit_flag->load());
}

TEST(BuildMenu, EmptyServiceGivesTheFixedLayout) {
  MenuFixture f;
  // With no address in the status answer the line keeps its label and the spaces around an empty
  // value. The version alone is enough for the full layout.
  f.connect(Json{{"version", "1.0"}}, Json::array());
  f.rec->autostart = true;
  EXPECT_EQ(render(f.menu()),
            concat({"我的地址:   ", "加入新网络...", "-", "(off) (尚未加入任何网络)", "-",
                    "[x] 开机时启动界面 ", "连接诊断...", "高级设置 >", "  配置中继",
                    "  配置 Planet", "重启核心服务", "关于 ", "退出通知栏"},
                   {}));
}

TEST(BuildMenu, NetworkWithEveryDetail) {
  // Local time is UTC+8 for this test.
#ifdef _WIN32
  _putenv_s("TZ", "CST-8");
  // A POSIX zone string counts hours west of UTC, so "-8" means eight hours ahead. The C library
  // has to read the variable again before local times follow it.
  _tzset();
#else
  setenv("TZ", "CST-8", 1);
  tzset();
#endif
  MenuFixture f;
  // The expiry time is in milliseconds: 1700000000 seconds is 2023-11-14 22:13:20 UTC, shown eight
  // hours later as 06:13:20 on the 15th. The number among the assigned addresses is skipped, and
  // the null via is replaced by the network's device name. The default-route permission is absent
  // and so appears unchecked, like the one that is false.
  f.connect(status(), Json::array({{
                          {"id", "8056c2e21c000001"},
                          {"name", "office"},
                          {"status", "OK"},
                          {"type", "PRIVATE"},
                          {"mac", "de:ad:be:ef:00:01"},
                          {"portDeviceName", "ethernet_32771"},
                          {"dns", {{"domain", "corp.example"}}},
                          {"allowManaged", true},
                          {"allowGlobal", false},
                          {"allowDNS", true},
                          {"authenticationExpiryTime", 1700000000000LL},
                          {"assignedAddresses", {"10.147.17.5/24", 7, "fd00::5/88"}},
                          {"routes", {{{"target", "10.147.17.0/24"}, {"via", nullptr}}}},
                      }}));
  // Two separators in a row come before the first network, which therefore starts at index 4 of
  // the rendered lines; other tests slice from there.
  EXPECT_EQ(render(f.menu()),
            concat({"我的地址:  89e92ceee5 ",
                    "加入新网络...",
                    "-",
                    "-",
                    "[x] 8056c2e21c000001\toffice   >",
                    "  网络 ID:\t\t  8056c2e21c000001",
                    "  -",
                    "  [x] 允许受管地址",
                    "  允许分配全局 IP",
                    "  允许覆盖默认路由",
                    "  [x] 允许 DNS 配置",
                    "  -",
                    "  (off) 网卡 MAC:\t\t  de:ad:be:ef:00:01",
                    "  (off) 网络设备:\t\t  ethernet_32771",
                    "  (off) 网络类型:\t\t  私有",
                    "  (off) DNS 域:\t\t  corp.example",
                    "  -",
                    "  (off) 状态:\t\t\t  正常",
                    "  (off) 认证到期:\t\t  2023-11-15 06:13:20",
                    "  -",
                    "  受管地址  >",
                    "    10.147.17.5/24",
                    "    fd00::5/88",
                    "  受管路由  >",
                    "    10.147.17.0/24 via ethernet_32771",
                    "  -",
                    "  断开连接 ",
                    "-"},
                   kTail));
}

TEST(BuildMenu, SparseNetworkUsesDefaultsAndLeavesLinesOut) {
  MenuFixture f;
  // An empty device name or domain, a zero expiry and an empty address list each leave their line
  // or submenu out. The lowercase type is not a known code and is shown as it came, and "yes" is
  // not a boolean, so the permission stays unchecked. A missing status reads as requesting the
  // configuration.
  f.connect(status(), Json::array({{{"id", "aaaaaaaaaaaaaaaa"},
                                    {"type", "private"},
                                    {"portDeviceName", ""},
                                    {"dns", {{"domain", ""}}},
                                    {"authenticationExpiryTime", 0},
                                    {"assignedAddresses", Json::array()},
                                    {"allowManaged", "yes"}}}));
  const Lines lines = render(f.menu());
  const Lines expected_network = {"[x] aaaaaaaaaaaaaaaa\t   >",
                                  "  网络 ID:\t\t  aaaaaaaaaaaaaaaa",
                                  "  -",
                                  "  允许受管地址",
                                  "  允许分配全局 IP",
                                  "  允许覆盖默认路由",
                                  "  允许 DNS 配置",
                                  "  -",
                                  "  (off) 网络类型:\t\t  private",
                                  "  -",
                                  "  (off) 状态:\t\t\t  正在请求配置",
                                  "  -",
                                  "  断开连接 "};
  // Skips the address line, the join entry and the two separators, so the comparison begins at the
  // network itself.
  EXPECT_EQ(Lines(lines.begin() + 4, lines.begin() + 4 + expected_network.size()),
            expected_network);
}

TEST(BuildMenu, RoutesAreOrderedDevicesFirstAndLeadBySingleSeparator) {
  MenuFixture f;
  // Vias that are not IP addresses count as devices and come first, the null one included;
  // gateways of either IP family follow. The input order a, b, c, d, e becomes e, b, d, a, c. The
  // route without a target and the entry that is not an object are dropped.
  f.connect(status(), Json::array({{{"id", "aaaaaaaaaaaaaaaa"},
                                    {"status", "ACCESS_DENIED"},
                                    {"routes",
                                     {{{"target", "a"}, {"via", "10.0.0.1"}},
                                      {{"target", "b"}, {"via", "eth1"}},
                                      {{"target", "c"}, {"via", "::1"}},
                                      {{"target", "d"}, {"via", "ethernet_32771"}},
                                      {{"target", "e"}, {"via", nullptr}},
                                      {{"via", "eth0"}},
                                      "not an object"}}}}));
  const Lines lines = render(f.menu());
  // The status line is the last one before the routes here, so it serves as the anchor for the
  // nine lines that must follow.
  const auto status_line = std::find(lines.begin(), lines.end(), "  (off) 状态:\t\t\t  访问被拒绝");
  ASSERT_NE(status_line, lines.end());
  // No device name: the null via leaves " via " with nothing after it, a device-less via.
  EXPECT_EQ(Lines(status_line + 1, status_line + 10),
            (Lines{"  -", "  受管路由  >", "    e via ", "    b via eth1",
                   "    d via ethernet_32771", "    a via 10.0.0.1", "    c via ::1", "  -",
                   "  断开连接 "}));
}

TEST(BuildMenu, AddressesOfNoTextGiveSeparatorAndEmptySubmenu) {
  MenuFixture f;
  // The address list is not empty but holds no text, so its submenu appears without children. It
  // also brings the separator, and the routes after it must not add a second one.
  f.connect(status(), Json::array({{{"id", "aaaaaaaaaaaaaaaa"},
                                    {"status", "OK"},
                                    {"assignedAddresses", {5}},
                                    {"routes", {{{"target", "t"}, {"via", "v"}}}}}}));
  const Lines lines = render(f.menu());
  const auto status_line = std::find(lines.begin(), lines.end(), "  (off) 状态:\t\t\t  正常");
  ASSERT_NE(status_line, lines.end());
  EXPECT_EQ(Lines(status_line + 1, status_line + 6),
            (Lines{"  -", "  受管地址  >", "  受管路由  >", "    t via v", "  -"}));
}

TEST(BuildMenu, PendingJoinsAndSavedNetworks) {
  MenuFixture f;
  f.connect(status(), Json::array({{{"id", "bbbbbbbbbbbbbbbb"}, {"name", "joined"}}}));
  // The first id is also in the network answer, so it is no longer pending; only the second should
  // be left.
  f.state.pending_joins->with([](std::vector<std::string>& p) {
    p = {"bbbbbbbbbbbbbbbb", "cccccccccccccccc"};
  });
  f.with_client([](ServiceClient& c) {
    // Only two of these records may be offered: the others are already joined, have an id shorter
    // or longer than sixteen characters, or are not objects. The usable ones are listed out of
    // order to show that the menu sorts them.
    testing::ServiceClientAccess::set_saved_table(c, {
      {"dddddddddddddddd", {{"id", "dddddddddddddddd"}, {"name", "lab"}, {"settings", "{}"}}},
      {"bbbbbbbbbbbbbbbb", {{"id", "bbbbbbbbbbbbbbbb"}, {"name", "joined"}}},
      {"aaaaaaaaaaaaaaaa", {{"id", "aaaaaaaaaaaaaaaa"}}},
      {"short", {{"id", "aaaaaaaaaaaaaaa"}}},
      {"long", {{"id", "aaaaaaaaaaaaaaaaa"}}},
      {"notobject", 3}});
  });
  const Lines lines = render(f.menu());
  EXPECT_EQ(Lines(lines.begin() + 3, lines.begin() + 5), (Lines{"-", "[x] bbbbbbbbbbbbbbbb\tjoined   >"}));
  // The disconnect entry ends the single network's submenu, so the next line is where pending
  // joins begin. They are disabled lines, followed by a separator and the saved networks in order
  // of id.
  const auto after_network = std::find(lines.begin(), lines.end(), "  断开连接 ") + 1;
  EXPECT_EQ(Lines(after_network, after_network + 9),
            (Lines{"(off) cccccccccccccccc", "-", "aaaaaaaaaaaaaaaa\t   >", "  重新连接",
                   "  移除记录", "dddddddddddddddd\tlab   >", "  重新连接", "  移除记录", "-"}));
  // The joined id is gone from the shared state as well, not just from the menu, because menu()
  // reconciles before it builds.
  EXPECT_EQ(f.state.pending_joins->with([](std::vector<std::string>& p) { return p; }),
            (std::vector<std::string>{"cccccccccccccccc"}));
}

TEST(BuildMenu, SignOnLinksInSubmenusAndSortedAtTopLevel) {
  MenuFixture f;
  // No ssoEnabled field is given, so the link entries must depend on the status and the link
  // alone.
  const auto needs_sso = [](const char* id, const char* url) {
    return Json{{"id", id}, {"status", "AUTHENTICATION_REQUIRED"}, {"authenticationURL", url}};
  };
  // The answers list f before 1 to show that the top-level links are sorted by id. The third
  // network needs sign-on too but brings no link, so it gets no entry at either level.
  f.connect(status(), Json::array({needs_sso("ffffffffffffffff", "https://b/"),
                                   needs_sso("1111111111111111", "https://a/"),
                                   {{"id", "2222222222222222"}, {"status", "AUTHENTICATION_REQUIRED"}}}));
  const Menu menu = f.menu();
  const Lines lines = render(menu);
  // The autostart entry opens the fixed tail, so the three lines before it are the two links and
  // their closing separator.
  const auto tail = std::find(lines.begin(), lines.end(), "开机时启动界面 ");
  EXPECT_EQ(Lines(tail - 3, tail),
            (Lines{"1111111111111111\t打开 SSO 登录链接... ", "ffffffffffffffff\t打开 SSO 登录链接... ",
                   "-"}));
  // Indented lines come from submenus, so this counts the per-network entries and leaves out the
  // top-level ones.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "  打开 SSO 登录链接..."), 2);

  testing::choose(menu, {"ffffffffffffffff\t打开 SSO 登录链接... "});
  // The name is empty, so the submenu's text is the id, a tab and two spaces. The " >" seen in
  // rendered lines is added by render and would not match here.
  testing::choose(menu, {"1111111111111111\t  ", "打开 SSO 登录链接..."});
  EXPECT_EQ(f.rec->opened_urls, (std::vector<std::string>{"https://b/", "https://a/"}));
}

TEST(BuildMenu, EntriesAreBoundToTheirActions) {
  MenuFixture f;
  const Json network = {{"id", "aaaaaaaaaaaaaaaa"}, {"name", "n"}, {"allowDNS", true},
                        {"assignedAddresses", {"10.147.17.5/24", "fd00::1"}},
                        {"routes", {{{"target", "0.0.0.0/0"}, {"via", "10.0.0.1"}}}}};
  f.connect(status(), Json::array({network}));
  // Built once and used for every choice below, so the actions work from what the answers held at
  // this moment.
  const Menu menu = f.menu();
  // Submenu text is the id, a tab, the name and two trailing spaces; find_item compares it
  // exactly.
  const std::string net = "aaaaaaaaaaaaaaaa\tn  ";

  testing::choose(menu, {"我的地址:  89e92ceee5 "});
  testing::choose(menu, {net, "网络 ID:\t\t  aaaaaaaaaaaaaaaa"});
  testing::choose(menu, {net, "受管地址 ", "10.147.17.5/24"});
  testing::choose(menu, {net, "受管地址 ", "fd00::1"});
  testing::choose(menu, {net, "受管路由 ", "0.0.0.0/0 via 10.0.0.1"});
  EXPECT_EQ(f.rec->clipboard, (std::vector<std::string>{"89e92ceee5", "aaaaaaaaaaaaaaaa",
                                                        "10.147.17.5", "fd00::1",
                                                        "0.0.0.0/0 via 10.0.0.1"}));
  EXPECT_EQ(f.rec->notices,
            (std::vector<std::string>{"已复制本机节点地址到剪贴板。", "已复制网络 ID 到剪贴板。",
                                      "已复制地址到剪贴板。", "已复制地址到剪贴板。",
                                      "已复制受管路由到剪贴板。"}));

  // A toggle posts the opposite of the value in the answer: true becomes false, and the absent
  // allowManaged counts as false and becomes true. Each post names just the one setting it
  // changes.
  testing::choose(menu, {net, "允许 DNS 配置"});
  testing::choose(menu, {net, "允许受管地址"});
  // Disconnecting does two things: it queues the delete and saves a record of the network, so that
  // it can be reconnected later.
  testing::choose(menu, {net, "断开连接 "});
  // Copies all three out under a single hold of the state lock, so they describe the same moment
  // and can be examined after it is released.
  const auto [posts, deletes, saved_table] = f.with_client([](ServiceClient& c) {
    return std::make_tuple(c.pending_posts(), c.pending_deletes(),
                           testing::ServiceClientAccess::saved_table(c));
  });
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].path, "network/aaaaaaaaaaaaaaaa");
  EXPECT_EQ(posts[0].body, "{ \"allowDNS\": false }");
  EXPECT_EQ(posts[1].body, "{ \"allowManaged\": true }");
  EXPECT_EQ(deletes, (std::deque<std::string>{"network/aaaaaaaaaaaaaaaa"}));
  const Json& record = saved_table.at("aaaaaaaaaaaaaaaa");
  EXPECT_EQ(record["name"], "n");
  // The settings are stored as JSON text inside the record; parsed again, they must equal the
  // whole network answer.
  EXPECT_EQ(Json::parse(record["settings"].get<std::string>()), network);
  // The table handed to the store callback must match the one in memory, so the record would
  // survive a restart.
  EXPECT_EQ(f.rec->stored_saved_networks, saved_table);

  testing::choose(menu, {"开机时启动界面 "});
  testing::choose(menu, {"连接诊断..."});
  testing::choose(menu, {"高级设置", "配置中继"});
  testing::choose(menu, {"高级设置", "配置 Planet"});
  testing::choose(menu, {"关于 "});
  testing::choose(menu, {"加入新网络..."});
  EXPECT_EQ(f.rec->autostart_toggles, 1);
  EXPECT_EQ(f.rec->joins_started, 1);
  // Dialogs are recorded in the order they were opened. The about dialog also receives the service
  // version, and starting a join goes through its own callback, so it leaves no entry here.
  EXPECT_EQ(f.rec->dialogs, (std::vector<std::vector<std::string>>{
                                {"diagnose"}, {"moon"}, {"planet"}, {"about", "1.14.2"}}));
}

TEST(BuildMenu, SavedNetworkReconnectsAndForgets) {
  MenuFixture f;
  f.connect(status(), Json::array());
  f.with_client([](ServiceClient& c) {
    testing::ServiceClientAccess::set_saved_table(
        c, {{"aaaaaaaaaaaaaaaa", {{"id", "aaaaaaaaaaaaaaaa"}}}});
  });
  const Menu menu = f.menu();
  testing::choose(menu, {"aaaaaaaaaaaaaaaa\t  ", "重新连接"});
  const std::deque<PendingPost> posts = f.with_client([](ServiceClient& c) { return c.pending_posts(); });
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "");  // a legacy record has no settings
  // Fetches a new copy at each call, so the checks before and after the removal see the table as
  // it is then.
  const auto saved_table = [&] {
    return f.with_client([](ServiceClient& c) { return testing::ServiceClientAccess::saved_table(c); });
  };
  // Reconnecting only queues the post; the record stays until it is removed explicitly.
  EXPECT_TRUE(saved_table().contains("aaaaaaaaaaaaaaaa"));

  // Lowered first, so that finding it raised below proves the removal itself asked for a refresh.
  f.state.changed_flag->store(false);
  testing::choose(menu, {"aaaaaaaaaaaaaaaa\t  ", "移除记录"});
  EXPECT_TRUE(saved_table().empty());
  EXPECT_TRUE(f.state.changed_flag->load());
}

// The tray's records are tidied by reconcile_view alone: a menu built from a view changes
// none, and while the service is not reached its last answers are not acted on.
TEST(ReconcileView, TidiesPendingJoinsAndSignOnRecordsOnlyWhileConnected) {
  MenuFixture f;
  // Named for their part in the test: ok and needs carry a status, bare is in the answer without
  // one, and started is still missing from the answer.
  const std::string ok = "aaaaaaaaaaaaaaaa", needs = "bbbbbbbbbbbbbbbb", bare = "cccccccccccccccc",
                    started = "dddddddddddddddd";
  f.connect(status(), Json::array({{{"id", ok}, {"status", "OK"}},
                                   {{"id", needs}, {"status", "AUTHENTICATION_REQUIRED"}},
                                   {{"id", bare}}}));
  f.state.pending_joins->with([&](std::vector<std::string>& p) { p = {ok, bare, started}; });
  // All three ids are in the answer, so which of them leaves this set depends on status alone.
  f.state.sso_notified->with([&](std::set<std::string>& s) { s = {ok, needs, bare}; });
  // Copies both records into one pair, so a single comparison shows whether either has changed.
  const auto records = [&] {
    return std::make_pair(f.state.pending_joins->with([](auto& p) { return p; }),
                          f.state.sso_notified->with([](auto& s) { return s; }));
  };
  const auto before = records();

  // Taken while connected and kept for later, so it still describes a reached service after the
  // client goes offline.
  StateView view = read_state_view(f.state);
  (void)build_menu(*f.actions, view);
  EXPECT_EQ(records(), before) << "building the menu only reads";

  f.with_client(testing::go_offline);
  StateView offline = read_state_view(f.state);
  reconcile_view(f.state, offline);
  EXPECT_EQ(records(), before) << "not connected: nothing is tidied";
  // The offline view keeps its pending list too, just as the shared state does.
  EXPECT_EQ(offline.pending_joins, before.first);

  // The client is still offline at this point, but the view says connected, and the view is what
  // decides.
  reconcile_view(f.state, view);
  EXPECT_EQ(records(), std::make_pair(std::vector<std::string>{started},
                                      std::set<std::string>{needs, bare}))
      << "joined networks are no longer pending; only an OK one leaves the sign-on records "
         "(no status counts as requesting the configuration)";
  // The view is updated along with the state, so a menu built from it needs no second read.
  EXPECT_EQ(view.pending_joins, std::vector<std::string>{started});
  const Lines lines = render(build_menu(*f.actions, view));
  // The id still being joined appears once as a disabled line, while the bare network is listed as
  // joined and no longer as pending.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "(off) " + started), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "(off) " + bare), 0);
}

}  // namespace
}  // namespace kestrane
