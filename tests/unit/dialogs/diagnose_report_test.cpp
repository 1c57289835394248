// The diagnosis report from recorded service answers and firewall listings.

#include "dialogs/diagnose_report.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "diagnose_fixture.h"

namespace kestrane {
namespace {

using namespace diagnose_test;
using Kind = FixItem::Kind;

// Starts with the empty line that parts this block from the section before it. Both whole-report
// tests expect it at the end, with the service connected or not.
const std::vector<std::string> kConclusions = {
    "",
    "【诊断结论与建议】",
    "  · 若控制器位于本地局域网、而成员在外网：请在家用路由器上将 UDP 9993",
    "    端口映射到控制器主机，否则成员只能经由中继连接。",
    "  · 也可在稳定可达的公网主机上搭建 Moon 中继（quorvane-cli orbit 加月球节点），",
    "    让成员通过 Moon 组网，明显改善中继时的延迟。",
    "  · 控制器与成员都请保持「允许受管地址」开启，否则不会采用下发的内网 IP。",
    "  · 同一交换机下的多台成员，请确认网络未开启「AP 客户端隔离」。",
};

// Takes the list by value, so a braced list of expected lines can be passed in and extended in
// place.
std::vector<std::string> with_conclusions(std::vector<std::string> lines) {
  lines.insert(lines.end(), kConclusions.begin(), kConclusions.end());
  return lines;
}

// Compares whole lines, so the indentation and the number of spaces count too.
bool has_line(const Report& r, std::string_view wanted) {
  const std::vector<std::string> lines = lines_of(r.text);
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// The lines from the first one equal to `from` up to, not including, the next empty line.
std::vector<std::string> paragraph(const Report& r, std::string_view from) {
  const std::vector<std::string> lines = lines_of(r.text);
  // If no line equals `from`, the result is empty and a comparison with expected lines fails. The
  // heading must match in full, which keeps a network's status block ("  * id") apart from its
  // controller block ("  * 网络 id").
  auto it = std::find(lines.begin(), lines.end(), from);
  std::vector<std::string> out;
  for (; it != lines.end() && !it->empty(); ++it) out.push_back(*it);
  return out;
}

// The default listing contains a rule that allows the port, so the firewall section adds no fix
// and a test can compare `fixes` with just the entries of its networks.
Report report_for(const Json& networks, const Json& peers = Json::array(),
                  std::optional<std::string> firewall = read_fixture("netsh-en.txt")) {
  FakeService s;
  auto client = connected_client(s, Json{{"address", "4f1c9e2a7b"}}, networks, peers);
  return build_report(*client, listing(std::move(firewall)), fake_status_text);
}

TEST(DiagnoseReport, ServiceStoppedHasOnlyTheServiceBlockFirewallAndConclusions) {
  FakeService s;
  auto client = client_of(s);  // never polled: not connected
  // Answers left from an earlier poll must not show while the service is away.
  testing::ServiceClientAccess::set_answer(*client, "network",
                                          Json::array({{{"id", "8056c2e21c000001"}}}));
  const Report r = build_report(*client, listing(std::nullopt), fake_status_text);
  // The network and controller sections are left out entirely, while the firewall is still
  // checked, since that query does not go through the service.
  EXPECT_EQ(r.text, joined(with_conclusions({
                        "Kestrane · 连接诊断",
                        "========================================",
                        "",
                        "【服务状态】",
                        "  [x] 无法连接到 Quorvane 核心服务。",
                        "      · 请确认系统服务正在运行；",
                        "      · 若刚安装完成或刚重启，请稍候数秒后点击「重新检测」。",
                        "",
                        "【Windows 防火墙检查】",
                        "  [?] 无法检测防火墙状态（可能需要管理员权限）。",
                    })));
  // Neither a service that is away nor an unreadable firewall state offers a repair.
  EXPECT_TRUE(r.fixes.empty());
}

TEST(DiagnoseReport, ConnectedServiceWithNetworksPeersAndMissingFirewallRule) {
  FakeService s;
  const Json status = {
      {"address", "4f1c9e2a7b"}, {"version", "2.3.1"}, {"tcpFallbackActive", true}};
  // The network starting with a09a is given first but expected second, so a report that kept the
  // input order would fail. The 7 among the assigned addresses is not text and must vanish from
  // the joined line.
  const Json networks = Json::array({
      {{"id", "a09acf02337b91d4"},
       {"allowManaged", false},
       {"status", "REQUESTING_CONFIGURATION"},
       {"assignedAddresses", Json::array()}},
      {{"id", "8056c2e21c000001"},
       {"name", "家庭实验室"},
       {"status", "OK"},
       {"assignedAddresses", {"10.147.20.34/24", 7, "fd00::1/88"}},
       {"portDeviceName", "ethernet_32771"},
       {"allowManaged", true}},
  });
  // The first peer's address is in upper case and must still match the controller ID, which is the
  // first ten characters of the network ID. Its third path is inactive and must not be listed. The
  // second peer belongs to no network here and only raises the total to 2.
  const Json peers = Json::array({
      {{"address", "8056C2E21C"},
       {"latency", 38},
       {"paths",
        {{{"active", true}, {"address", "192.168.1.20/9993"}},
         {{"active", true}, {"address", "203.0.113.7/9993"}},
         {{"active", false}, {"address", "198.51.100.4/9993"}}}}},
      {{"address", "ffffffffff"}},
  });
  auto client = connected_client(s, status, networks, peers);
  const Report r =
      build_report(*client, listing(read_fixture("netsh-blocked.txt")), fake_status_text);
  // One local path is enough for the good verdict, even with a public path beside it.
  EXPECT_EQ(
      r.text,
      joined(with_conclusions({
          "Kestrane · 连接诊断",
          "========================================",
          "",
          "【服务状态】",
          "  节点地址 : 4f1c9e2a7b",
          "  客户端版本 : 2.3.1",
          "  服务连接 : 正常",
          "  [!] 已启用 TCP 回退：UDP 9993 的连通可能被防火墙或网络策略拦截。",
          "",
          "【网络状态】共 2 个网络",
          "",
          "  * 8056c2e21c000001  家庭实验室",
          "      状态         : 正常",
          "      内网 IP      : 10.147.20.34/24, fd00::1/88",
          "      虚拟网卡     : ethernet_32771",
          "      允许受管地址 : 是",
          "",
          "  * a09acf02337b91d4  （未命名）",
          "      状态         : 正在请求配置",
          "      内网 IP      : （未分配）",
          "      虚拟网卡     : （未创建）",
          "      允许受管地址 : 否",
          "      [!] 未开启「允许受管地址」，系统不会采用控制器下发的 IP。",
          "      [!] 尚未获得内网 IP，通常是控制器尚未下发配置或控制器不可达。",
          "      提示: 「正在请求配置」状态下无法收到配置，请检查控制器是否在线、成员是否已授权。",
          "",
          "【控制器 / 对端连接】",
          "  已发现对端节点总数: 2",
          "",
          "  * 网络 8056c2e21c000001  家庭实验室",
          "      控制器节点 : 8056c2e21c",
          "      活跃路径 : 192.168.1.20/9993, 203.0.113.7/9993",
          "      延迟     : 38 ms",
          "      [v] 存在局域网直连路径，连接质量良好。",
          "",
          "  * 网络 a09acf02337b91d4  （未命名）",
          "      控制器节点 : a09acf0233",
          "      [x] 尚未发现控制器节点。",
          "          → 可能原因：控制器不在线、端口未放行、或公网无法直达控制器。",
          "",
          "【Windows 防火墙检查】",
          "  [!] 未检测到 9993 端口的入站放行规则。",
          "      → 成员之间直连、控制器下发配置都可能受阻，建议点击「一键修复」自动放行。",
      })));
  // Fixes come in the order of their warnings in the text: both for the network that lacks an
  // address, then the firewall, which has no network ID. The healthy network adds none.
  EXPECT_EQ(r.fixes, (std::vector<FixItem>{{Kind::ManagedOff, "a09acf02337b91d4"},
                                           {Kind::NoAddress, "a09acf02337b91d4"},
                                           {Kind::Firewall, ""}}));
}

TEST(DiagnoseReport, NoNetworkAndUnknownServiceFields) {
  FakeService s;
  // Wrongly typed and empty fields take their defaults; the fallback flag must be true.
  auto client =
      connected_client(s, Json{{"address", ""}, {"version", 2}, {"tcpFallbackActive", "true"}},
                       Json::array(), Json::array({{{"address", "8056c2e21c"}}}));
  const Report r = build_report(*client, listing(read_fixture("netsh-en.txt")), fake_status_text);
  const std::vector<std::string> lines = lines_of(r.text);
  const std::vector<std::string> middle(lines.begin() + 3, lines.begin() + 14);
  EXPECT_EQ(middle, (std::vector<std::string>{
                        "【服务状态】",
                        "  节点地址 : （未知）",
                        "  客户端版本 : （未知）",
                        "  服务连接 : 正常",
                        "",
                        "【网络状态】共 0 个网络",
                        "  · 尚未加入任何网络，可在托盘菜单中「加入新网络...」。",
                        "",
                        "【控制器 / 对端连接】",
                        "  已发现对端节点总数: 1",
                        "",
                    }));
  EXPECT_EQ(lines[14], "【Windows 防火墙检查】");
  EXPECT_TRUE(r.fixes.empty());
}

// A line break inside a value from the service must not start a report line of its own
// (the report is CR LF throughout, and a bare LF would split it differently per reader).
TEST(DiagnoseReport, LineBreaksInServiceValuesBecomeSpaces) {
  // Each CR and each LF turns into one space of its own, so the CR LF in the name leaves two
  // spaces while the single LF leaves one.
  const Report r = report_for(Json::array(
      {{{"id", "8056c2e21c000001"}, {"name", "家庭\n实验\r\n室"}, {"portDeviceName", "q\rv"}}}));
  EXPECT_TRUE(has_line(r, "  * 8056c2e21c000001  家庭 实验  室"));
  EXPECT_TRUE(has_line(r, "      虚拟网卡     : q v"));
  // Checks both directions, so a stray LF and a stray CR each fail, at the position that is
  // printed.
  for (size_t i = 0; i < r.text.size(); ++i) {
    if (r.text[i] == '\n') {
      ASSERT_TRUE(i > 0 && r.text[i - 1] == '\r') << "at " << i;
    }
    if (r.text[i] == '\r') {
      ASSERT_TRUE(i + 1 < r.text.size() && r.text[i + 1] == '\n') << i;
    }
  }
}

TEST(DiagnoseReport, HintLineDependsOnTheRawStatus) {
  struct Case {
    const char* name;
    Json status;
    std::optional<std::string> hint;
  };
  // The hint is chosen by the raw status, compared exactly with "OK", but shows the translated
  // text. That is why "ok" gets a hint that quotes it unchanged.
  const Case cases[] = {
      {"configured network without address: no hint", "OK", std::nullopt},
      {"status text shown in the hint", "REQUESTING_CONFIGURATION",
       "      提示: 「正在请求配置」状态下无法收到配置，请检查控制器是否在线、成员是否已授权。"},
      {"missing status reads as ?", nullptr,
       "      提示: 「?」状态下无法收到配置，请检查控制器是否在线、成员是否已授权。"},
      {"lower-case ok is not OK", "ok",
       "      提示: 「ok」状态下无法收到配置，请检查控制器是否在线、成员是否已授权。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // allowManaged is true to keep the managed-address warning out of the block; it would come
    // before the warning about the absent address and shift the indexes used below.
    Json network = {{"id", "8056c2e21c000001"}, {"allowManaged", true}};
    // A null in the table means the member is left out, not sent as JSON null.
    if (!c.status.is_null()) network["status"] = c.status;
    const Report r = report_for(Json::array({network}));
    const std::vector<std::string> block = paragraph(r, "  * 8056c2e21c000001  （未命名）");
    // Six lines are expected for each row: the heading, four fields and the warning at index 5.
    // The hint, when there is one, is the seventh.
    ASSERT_GE(block.size(), 6u);
    EXPECT_EQ(block[5], "      [!] 尚未获得内网 IP，通常是控制器尚未下发配置或控制器不可达。");
    EXPECT_EQ(block.size() == 7 ? std::optional<std::string>(block[6]) : std::nullopt, c.hint);
    // The repair depends on the absent address and not on the status, so the "OK" row, which has
    // no hint, offers it too.
    EXPECT_EQ(r.fixes, (std::vector<FixItem>{{Kind::NoAddress, "8056c2e21c000001"}}));
  }
}

TEST(DiagnoseReport, ControllerIsFoundCaseInsensitivelyAndLaterPeerWins) {
  const Json networks = Json::array({{{"id", "8056c2e21c000001"}}, {{"id", "abc"}}});
  const Json peers = Json::array({
      {{"address", "8056c2e21c"},
       {"latency", 5},
       {"paths", {{{"active", true}, {"address", "10.0.0.2/9993"}}}}},
      {{"address", "8056C2E21C"},
       {"latency", 7},
       {"paths", {{{"active", true}, {"address", "203.0.113.7/9993"}}}}},
      {{"address", 12}},
      "not a peer",
      {{"address", "ABC"}},
  });
  const Report r = report_for(networks, peers);
  // Five entries count as two peers: both spellings of 8056c2e21c are one, "ABC" is the other, and
  // the numeric address and the bare string are passed over.
  EXPECT_TRUE(has_line(r, "  已发现对端节点总数: 2"));
  // The path and the 7 ms come from the later entry. The earlier one has a private address, so
  // using it would give the local verdict instead of the public one.
  EXPECT_EQ(paragraph(r, "  * 网络 8056c2e21c000001  （未命名）"),
            (std::vector<std::string>{
                "  * 网络 8056c2e21c000001  （未命名）",
                "      控制器节点 : 8056c2e21c",
                "      活跃路径 : 203.0.113.7/9993",
                "      延迟     : 7 ms",
                "      · 当前为公网路径（直连或经中继）。若本机与控制器的确处于同一局域网，",
                "        说明局域网内的 UDP 9993 广播/直连被拦截。",
            }));
  // An ID shorter than 10 characters is its own controller; this one has no usable path.
  EXPECT_EQ(paragraph(r, "  * 网络 abc  （未命名）"),
            (std::vector<std::string>{
                "  * 网络 abc  （未命名）",
                "      控制器节点 : abc",
                "      [x] 未发现可用的直连路径：与控制器之间很可能正在经由中继(RELAY)。",
                "          → 这正是成员加入缓慢、拿不到内网 IP 的常见原因。",
            }));
}

TEST(DiagnoseReport, LatencyLineOnlyForAMeasuredInteger) {
  struct Case {
    const char* name;
    Json latency;
    bool shown;
  };
  // Zero is a real measurement, while -1 means there is none. The last row is 2^64 - 1, an integer
  // that a signed 64-bit value cannot hold.
  const Case cases[] = {
      {"measured", 12, true},
      {"zero counts", 0, true},
      {"not measured", -1, false},
      {"missing", nullptr, false},
      {"a string", "12", false},
      {"a fraction", 1.5, false},
      {"beyond int64", 18446744073709551615ull, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json peer = {{"address", "8056c2e21c"},
                 {"paths", {{{"active", true}, {"address", "192.168.1.20/9993"}}}}};
    // As with the status above, null stands for a member that is left out.
    if (!c.latency.is_null()) peer["latency"] = c.latency;
    const Report r = report_for(Json::array({{{"id", "8056c2e21c000001"}}}), Json::array({peer}));
    const std::vector<std::string> block = paragraph(r, "  * 网络 8056c2e21c000001  （未命名）");
    const bool shown = std::any_of(block.begin(), block.end(), [](const std::string& l) {
      // rfind with position 0 can match only at the start of the line, so this is a prefix test.
      return l.rfind("      延迟     : ", 0) == 0;
    });
    EXPECT_EQ(shown, c.shown);
    if (c.shown) {
      // Index 3 follows from the block's order: heading, controller, paths, latency.
      EXPECT_EQ(block[3], "      延迟     : " + c.latency.dump() + " ms");
    }
  }
}

TEST(DiagnoseReport, LocalPathRule) {
  struct Case {
    const char* address;
    bool local;
  };
  // For 172 the second part is read as a decimal number and must lie between 16 and 31. Leading
  // zeros and a plus sign are accepted, so "031" is 31 and "+20" is 20, while a lone plus, a
  // minus, an inner space or an empty part is refused. Nothing has to follow that part, as
  // "172.16" shows. IPv6 prefixes ignore case, loopback means the one address ending in .1, and a
  // private address behind the slash does not count.
  const Case cases[] = {
      {"192.168.1.20/9993", true},
      {"203.0.113.7/9993", false},
      {"10.1.2.3/9993", true},
      {"169.254.0.9/9993", true},
      {"127.0.0.1/9993", true},
      {"127.0.0.2/9993", false},
      {"172.16.0.1/9993", true},
      {"172.31.255.1/9993", true},
      {"172.031.0.1/9993", true},
      {"172.+20.0.1/9993", true},
      {"172.15.0.1/9993", false},
      {"172.32.0.1/9993", false},
      {"172.0000000000000016.0.1/9993", true},
      {"172.+.0.1/9993", false},
      {"172.-16.0.1/9993", false},
      {"172.1 6.0.1/9993", false},
      {"172..0.1/9993", false},
      {"172.16", true},
      {"fe80::1/9993", true},
      {"FE80::1/9993", true},
      {"fc00::1/9993", true},
      {"FD12::1/9993", true},
      {"fe8::1/9993", false},
      {"2001:db8::1/9993", false},
      {"1.2.3.4/10.0.0.1", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_local_path(c.address), c.local) << c.address;
  }
}

TEST(DiagnoseReport, OnlyActivePathsWithAnAddressCount) {
  // Two of the six entries survive. The flag must be the boolean true, so the text "true" is
  // refused, and the address must be a string. The refused first entry has a private address, so
  // it would show up in the path line if it slipped through.
  const Json peer = {
      {"address", "8056c2e21c"},
      {"latency", 3},
      {"paths",
       {{{"active", "true"}, {"address", "10.0.0.1/9993"}},
        {{"active", true}, {"address", 10}},
        {{"active", true}},
        "junk",
        {{"active", true}, {"address", "203.0.113.7/9993"}},
        {{"active", true}, {"address", "fd00::2/9993"}}}},
  };
  const Report r = report_for(Json::array({{{"id", "8056c2e21c000001"}}}), Json::array({peer}));
  // The paragraph starts at the path line, which leaves the heading and controller lines out of
  // the comparison. The local path comes second and still decides the verdict.
  EXPECT_EQ(paragraph(r, "      活跃路径 : 203.0.113.7/9993, fd00::2/9993"),
            (std::vector<std::string>{"      活跃路径 : 203.0.113.7/9993, fd00::2/9993",
                                      "      延迟     : 3 ms",
                                      "      [v] 存在局域网直连路径，连接质量良好。"}));
}

TEST(DiagnoseFirewall, ListingDecidesTheSection) {
  const std::vector<std::string> ok = {"  [v] 已存在 9993 端口入站放行规则。"};
  const std::vector<std::string> unknown = {"  [?] 无法检测防火墙状态（可能需要管理员权限）。"};
  const std::vector<std::string> missing = {
      "  [!] 未检测到 9993 端口的入站放行规则。",
      "      → 成员之间直连、控制器下发配置都可能受阻，建议点击「一键修复」自动放行。"};
  struct Case {
    const char* name;
    std::optional<std::string> output;
    std::vector<std::string> lines;
  };
  // The port and an allowing action must stand in the same block, and an empty line ends a block
  // whether it is written as CR LF or as LF alone. Blank output is unknown rather than missing,
  // and blank includes the ideographic space U+3000, the three bytes at the end of the white-space
  // row. A message saying that no rule matches is real output, so it counts as missing.
  const Case cases[] = {
      {"netsh did not run or failed", std::nullopt, unknown},
      {"empty output", "", unknown},
      {"only white space", " \r\n\t\r\n\xE3\x80\x80", unknown},
      {"English listing", read_fixture("netsh-en.txt"), ok},
      {"upper-case action", "LocalPort: 9993\r\nAction: ALLOW\r\n", ok},
      {"Chinese listing", read_fixture("netsh-zh.txt"), ok},
      {"9993 blocked, another port allowed", read_fixture("netsh-blocked.txt"), missing},
      {"port and action in different blocks", "LocalPort: 9993\r\n\r\nAction: Allow\r\n", missing},
      {"LF-only blank line also splits", "LocalPort: 9993\n\nAction: Allow\n", missing},
      {"no rules at all", "No rules match the specified criteria.\r\n", missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    std::vector<FixItem> fixes;
    check_firewall(text, fixes, listing(c.output));
    // The section brings its own leading empty line and heading, so it can follow whatever the
    // report already holds.
    std::vector<std::string> expected = {"", "【Windows 防火墙检查】"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(lines_of(text), expected);
    // Only a listing that was read and lacks the rule leads to a repair; an unknown state does
    // not.
    EXPECT_EQ(fixes.size(), c.lines == missing ? 1u : 0u);
    if (!fixes.empty()) {
      EXPECT_EQ(fixes[0], (FixItem{Kind::Firewall, ""}));
    }
  }
}

TEST(DiagnoseFirewall, ConsoleOutputKeepsUtf8AndDecodesTheRest) {
  // Counts decoder calls, because text that is already valid UTF-8 must not reach the decoder:
  // trying it there could garble a correct listing.
  int asked = 0;
  const auto decoder = [&asked](std::string_view bytes) -> std::optional<std::string> {
    ++asked;
    // Plays the part of the console's code page but knows a single byte sequence and refuses
    // anything else, which makes the fallback below reachable.
    if (bytes == "\xD4\xCA\xD0\xED") return std::string("允许");  // GBK
    return std::nullopt;
  };
  EXPECT_EQ(decode_console_output("Action: 允许", decoder), "Action: 允许");
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(decode_console_output("\xD4\xCA\xD0\xED", decoder), "允许");
  EXPECT_EQ(asked, 1);
  // The input is not valid UTF-8 and the decoder refuses it, so only the bad byte is replaced, by
  // U+FFFD (EF BF BD), and its neighbours stay. The literals are split because "\xFFb" would be
  // read as one hex escape.
  EXPECT_EQ(decode_console_output("a\xFF"
                                  "b",
                                  decoder),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace kestrane
