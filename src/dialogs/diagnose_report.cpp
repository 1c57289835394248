/*
 * Writes the connection report as text and, alongside it, the list of problems a fix can act on.
 * build_report runs the sections in order; each appends to the same string, and the network and
 * firewall checks also append to the fix list where they print their warning. The service's
 * answers come from the client, while the firewall listing and the status wording come through
 * functions passed in. The firewall check normalises the listing before searching it, and the
 * search relies on that.
 */
#include "dialogs/diagnose_report.h"

#include <map>

#include "base/text.h"
#include "base/utf.h"
#include "service/service_data.h"
#include "service/service_interface.h"

namespace kestrane {
namespace {

constexpr std::string_view kNotReachableLine = "  [?] 无法检测防火墙状态（可能需要管理员权限）。";

// Appends one report line; the report's line end is CR LF wherever it is read. A line
// break inside a value the service gave (a network's name, say) becomes a space, so the
// value cannot start a line of its own.
void line(std::string& text, std::string_view content) {
  for (const char c : content) text += (c == '\r' || c == '\n') ? ' ' : c;
  text += "\r\n";
}

void heading(std::string& text, std::string_view title) {
  line(text, "");
  line(text, title);
}

std::string known_or(const std::string& value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

std::string network_name(const Network& network) { return known_or(network.name, "（未命名）"); }

// Entries without a value are dropped, so a network whose entries are all empty counts as having
// no address.
std::vector<std::string> assigned_addresses(const Network& network) {
  std::vector<std::string> out;
  for (const std::optional<std::string>& a : network.assigned_addresses) {
    if (a) out.push_back(*a);
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// A text shorter than the prefix is no match: substr clamps to what is there.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The first `count` characters (code points, not bytes, so a malformed ID is not cut
// inside a character).
std::string first_characters(std::string_view text, size_t count) {
  size_t end = 0;
  for (size_t seen = 0; end < text.size() && seen < count; ++seen) {
    // One step takes a byte and the UTF-8 continuation bytes (top bits 10) after it. A text with
    // fewer than `count` characters comes back whole.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

void service_section(std::string& text, const NodeStatus& node) {
  heading(text, "【服务状态】");
  line(text, "  节点地址 : " + known_or(node.address, "（未知）"));
  line(text, "  客户端版本 : " + known_or(node.version, "（未知）"));
  line(text, "  服务连接 : 正常");
  if (node.tcp_fallback_active) {
    line(text, "  [!] 已启用 TCP 回退：UDP 9993 的连通可能被防火墙或网络策略拦截。");
  }
}

using NetworkList = std::vector<Network>;

void network_section(std::string& text, std::vector<FixItem>& fixes, const NetworkList& networks,
                     const StatusTextFn& status_text) {
  heading(text, "【网络状态】共 " + std::to_string(networks.size()) + " 个网络");
  if (networks.empty()) {
    line(text, "  · 尚未加入任何网络，可在托盘菜单中「加入新网络...」。");
  }
  for (const Network& network : networks) {
    const std::string& id = network.id;
    // A network for which the service gave no status shows "?" instead.
    const std::string status =
        network.given_status ? status_text(*network.given_status) : "?";
    const std::vector<std::string> addresses = assigned_addresses(network);
    const bool managed = network.flag(NetworkFlag::AllowManaged);

    line(text, "");
    line(text, "  * " + id + "  " + network_name(network));
    line(text, "      状态         : " + status);
    line(text,
         "      内网 IP      : " + (addresses.empty() ? "（未分配）" : join(addresses, ", ")));
    line(text, "      虚拟网卡     : " + known_or(network.device, "（未创建）"));
    line(text, std::string("      允许受管地址 : ") + (managed ? "是" : "否"));
    // This check and the address check below are independent: one network can add both fixes,
    // ManagedOff first.
    if (!managed) {
      line(text, "      [!] 未开启「允许受管地址」，系统不会采用控制器下发的 IP。");
      fixes.push_back({FixItem::Kind::ManagedOff, id});
    }
    if (addresses.empty()) {
      line(text, "      [!] 尚未获得内网 IP，通常是控制器尚未下发配置或控制器不可达。");
      fixes.push_back({FixItem::Kind::NoAddress, id});
      // The service's own status is compared here, not the display text, which has been through
      // status_text. With an OK status the hint would be wrong, so only the warning above is
      // printed.
      if (network.status() != service::kStatusOk) {
        line(text, "      提示: 「" + status +
                       "」状态下无法收到配置，请检查控制器是否在线、成员是否已授权。");
      }
    }
  }
}

// Peers by lower-cased address; a later peer with the same address wins.
std::map<std::string, Peer> peer_table(const std::vector<Peer>& peers) {
  std::map<std::string, Peer> table;
  for (const Peer& peer : peers) table[to_lower_ascii(peer.address)] = peer;
  return table;
}

void controller_lines(std::string& text, const Peer& peer) {
  // -1 stands for an unknown latency; a negative value leaves out the latency line below.
  const int64_t latency = peer.latency.value_or(-1);
  const std::vector<std::string>& active = peer.active_paths;
  bool any_local = false;
  // One local path among the active ones is enough for the good verdict.
  for (const std::string& address : active) any_local = any_local || is_local_path(address);
  if (active.empty()) {
    line(text, "      [x] 未发现可用的直连路径：与控制器之间很可能正在经由中继(RELAY)。");
    line(text, "          → 这正是成员加入缓慢、拿不到内网 IP 的常见原因。");
    return;
  }
  line(text, "      活跃路径 : " + join(active, ", "));
  if (latency >= 0) line(text, "      延迟     : " + std::to_string(latency) + " ms");
  if (any_local) {
    line(text, "      [v] 存在局域网直连路径，连接质量良好。");
  } else {
    line(text, "      · 当前为公网路径（直连或经中继）。若本机与控制器的确处于同一局域网，");
    line(text, "        说明局域网内的 UDP 9993 广播/直连被拦截。");
  }
}

void controller_section(std::string& text, const NetworkList& networks,
                        const std::vector<Peer>& peers) {
  const std::map<std::string, Peer> table = peer_table(peers);
  heading(text, "【控制器 / 对端连接】");
  // Counts the table, not the list, so peers that share an address count once.
  line(text, "  已发现对端节点总数: " + std::to_string(table.size()));
  for (const Network& network : networks) {
    const std::string& id = network.id;
    // The first ten characters of a network ID are taken as its controller's address.
    // "ABCDEF0123000001" gives "ABCDEF0123", which is looked up as "abcdef0123" because the
    // table's keys are lower-cased.
    const std::string controller = first_characters(id, 10);
    line(text, "");
    line(text, "  * 网络 " + id + "  " + network_name(network));
    line(text, "      控制器节点 : " + controller);
    const auto peer = table.find(to_lower_ascii(controller));
    if (peer == table.end()) {
      line(text, "      [x] 尚未发现控制器节点。");
      line(text, "          → 可能原因：控制器不在线、端口未放行、或公网无法直达控制器。");
      continue;
    }
    controller_lines(text, peer->second);
  }
}

// Fixed advice, printed whatever the checks above found.
void conclusions(std::string& text) {
  heading(text, "【诊断结论与建议】");
  line(text, "  · 若控制器位于本地局域网、而成员在外网：请在家用路由器上将 UDP 9993");
  line(text, "    端口映射到控制器主机，否则成员只能经由中继连接。");
  line(text, "  · 也可在稳定可达的公网主机上搭建 Moon 中继（quorvane-cli orbit 加月球节点），");
  line(text, "    让成员通过 Moon 组网，明显改善中继时的延迟。");
  line(text, "  · 控制器与成员都请保持「允许受管地址」开启，否则不会采用下发的内网 IP。");
  line(text, "  · 同一交换机下的多台成员，请确认网络未开启「AP 客户端隔离」。");
}

// "172.<second>." is private for a second part from 16 to 31, written in decimal with an
// optional plus sign and leading zeros.
bool is_private_172(std::string_view host) {
  if (!starts_with(host, "172.")) return false;
  std::string_view part = host.substr(4);
  part = part.substr(0, part.find('.'));
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return false;
  unsigned value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Stopping here also keeps a long run of digits from overflowing the value.
    if (value > 255) return false;
  }
  return value >= 16 && value <= 31;
}

}  // namespace

bool is_local_path(std::string_view path_address) {
  const std::string_view host = path_address.substr(0, path_address.find('/'));
  if (starts_with(host, "10.") || starts_with(host, "192.168.") || starts_with(host, "169.254.")) {
    return true;
  }
  if (host == "127.0.0.1") return true;
  if (is_private_172(host)) return true;
  const std::string lower = to_lower_ascii(host);
  // "fc" and "fd" have no colon because further hex digits follow them: together they cover the
  // IPv6 unique local range fc00::/7. The lower-casing above lets "FE80:" match too.
  return starts_with(lower, "fe80:") || starts_with(lower, "fc") || starts_with(lower, "fd");
}

// Expects LF line ends and lower-case ASCII, as check_firewall prepares them: rules are split at
// blank lines, and "Allow" would not match. The port and the action must stand in the same block,
// so an allow rule for another port does not count.
bool listing_allows_9993(std::string_view listing) {
  size_t start = 0;
  // The bound includes the size itself: after a listing that ends in a blank line, start equals it
  // and the last block is simply empty.
  while (start <= listing.size()) {
    const size_t end = listing.find("\n\n", start);
    const std::string_view block =
        listing.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Chinese Windows prints the action in the system language.
    if (block.find("9993") != std::string_view::npos &&
        (block.find("allow") != std::string_view::npos ||
         block.find("允许") != std::string_view::npos)) {
      return true;
    }
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return false;
}

void check_firewall(std::string& text, std::vector<FixItem>& fixes,
                    const FirewallQuery& firewall_query) {
  heading(text, "【Windows 防火墙检查】");
  const std::optional<std::string> output = firewall_query();
  if (!output) {
    line(text, kNotReachableLine);
    return;
  }
  std::string listing;
  listing.reserve(output->size());
  for (size_t i = 0; i < output->size(); ++i) {
    // Drops a CR only before an LF. Without this a blank line would be CR LF CR LF, "\n\n" would
    // not be found, and the whole listing would pass as one block, mixing one rule's port with
    // another's action.
    if ((*output)[i] == '\r' && i + 1 < output->size() && (*output)[i + 1] == '\n') continue;
    listing.push_back((*output)[i]);
  }
  listing = to_lower_ascii(listing);
  // Blank output says nothing about the rules, so it is reported like a failed query and offers no
  // fix.
  if (trim(listing).empty()) {
    line(text, kNotReachableLine);
    return;
  }
  if (listing_allows_9993(listing)) {
    line(text, "  [v] 已存在 9993 端口入站放行规则。");
    return;
  }
  line(text, "  [!] 未检测到 9993 端口的入站放行规则。");
  line(text, "      → 成员之间直连、控制器下发配置都可能受阻，建议点击「一键修复」自动放行。");
  // The ID stays empty because this fix belongs to no single network.
  fixes.push_back({FixItem::Kind::Firewall, ""});
}

// The firewall check and the advice come even when the service cannot be reached, so the firewall
// fix can still be offered then. The answers are read only on a connected client. Fixes follow the
// report's order: those of the networks in list order, then the firewall's.
Report build_report(const ServiceClient& client, const FirewallQuery& firewall_query,
                    const StatusTextFn& status_text) {
  Report report;
  line(report.text, "Kestrane · 连接诊断");
  line(report.text, std::string(40, '='));
  if (!client.connected()) {
    heading(report.text, "【服务状态】");
    line(report.text, "  [x] 无法连接到 Quorvane 核心服务。");
    line(report.text, "      · 请确认系统服务正在运行；");
    line(report.text, "      · 若刚安装完成或刚重启，请稍候数秒后点击「重新检测」。");
  } else {
    const ServiceAnswers& answers = client.answers();
    service_section(report.text, answers.node);
    network_section(report.text, report.fixes, answers.network.networks, status_text);
    controller_section(report.text, answers.network.networks, answers.peers);
  }
  check_firewall(report.text, report.fixes, firewall_query);
  conclusions(report.text);
  return report;
}

std::string decode_console_output(
    std::string_view bytes,
    const std::function<std::optional<std::string>(std::string_view)>& legacy_decoder) {
  // UTF-8 is tried first because a legacy code page could also accept such bytes and turn them
  // into wrong characters. Plain ASCII ends here too; the sanitiser is the last resort when the
  // decoder gives nothing.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  if (std::optional<std::string> decoded = legacy_decoder(bytes)) return *decoded;
  return sanitize_utf8(bytes);
}

}  // namespace kestrane
