/*
 * Builds the whole popup menu as a value from one StateView, in the order the user sees it.
 * Without a connection it stops after a waiting line and the quit entry. Otherwise each joined
 * network becomes a submenu, and the sign-on links met on the way are gathered in a vector that a
 * later section repeats at the top level, so the joined networks have to be added before that
 * section. Clicks are handled by callables from MenuActions, whose factories take their strings by
 * value, so the finished menu does not lean on the view's strings.
 */
#include "menu/build_menu.h"

#include <algorithm>
#include <utility>

#include "base/local_time.h"
#include "menu/notices.h"
#include "service/service_interface.h"

namespace kestrane {
namespace {

// A line that informs and has no action bound to it.
MenuItem info(std::string text) { return MenuItem::entry(std::move(text), {}, false, true); }

std::string network_label(const std::string& id, const std::string& name) {
  return id + "\t" + name + "  ";
}

std::string shown_type(const std::string& type) {
  if (type == "PRIVATE") return "私有";
  if (type == "PUBLIC") return "公开";
  // A type without a translation is shown as it came instead of being hidden.
  return type;
}

bool is_address(const std::string& via) { return via.find_first_of(".:") != std::string::npos; }

// The id travels with the link because the top-level section sorts by it and shows it in the
// label.
struct SsoLink {
  std::string id;
  std::string url;
};

void add_flag_entries(Menu& items, const MenuActions& actions, const Network& network) {
  // The order of this table is the order of the entries in the menu.
  static constexpr std::pair<NetworkFlag, std::string_view> kFlags[] = {
      {NetworkFlag::AllowManaged, "允许受管地址"},
      {NetworkFlag::AllowGlobal, "允许分配全局 IP"},
      {NetworkFlag::AllowDefault, "允许覆盖默认路由"},
      {NetworkFlag::AllowDns, "允许 DNS 配置"},
  };
  for (const auto& [flag, text] : kFlags) {
    const bool value = network.flag(flag);
    // The same value sets the check mark and goes into the action, so a click inverts exactly what
    // the user saw.
    items.push_back(MenuItem::entry(
        std::string(text),
        actions.toggle_network_flag(network.id, flag, value),
        value));
  }
}

// Details the service left out, or sent empty in the case of the device and the DNS domain, get no
// line at all.
void add_detail_entries(Menu& items, const Network& network) {
  if (network.mac) items.push_back(info("网卡 MAC:\t\t  " + *network.mac));
  if (!network.device.empty()) items.push_back(info("网络设备:\t\t  " + network.device));
  if (network.type) items.push_back(info("网络类型:\t\t  " + shown_type(*network.type)));
  if (!network.dns_domain.empty()) items.push_back(info("DNS 域:\t\t  " + network.dns_domain));
}

// The status line, then the end of the authentication when OK, or the sign-on link (which
// is also collected into `links`) when it is required.
void add_status_entries(Menu& items, const MenuActions& actions, const Network& network,
                        std::vector<SsoLink>& links) {
  const std::string status = network.status();
  items.push_back(info("状态:\t\t\t  " + status_text(status)));
  if (status == service::kStatusOk) {
    const auto& expiry = network.authentication_expiry_time;
    // An expiry that is missing, zero or negative adds no line, and neither does one that cannot
    // be formatted.
    if (expiry && *expiry > 0) {
      if (auto when = format_local_time_ms(*expiry)) {
        items.push_back(info("认证到期:\t\t  " + *when));
      }
    }
  }
  if (status == service::kStatusAuthenticationRequired) {
    // The status can ask for a sign-on while no link is known; then the status line stands alone
    // and nothing is collected.
    if (const auto& url = network.authentication_url) {
      items.push_back(MenuItem::entry("打开 SSO 登录链接...", actions.open_sso_link(*url)));
      links.push_back({network.id, *url});
    }
  }
}

// False when the network has no assigned addresses, so nothing was added.
bool add_address_submenu(Menu& items, const MenuActions& actions, const Network& network) {
  if (network.assigned_addresses.empty()) return false;
  Menu children;
  for (const std::optional<std::string>& text : network.assigned_addresses) {
    if (text) children.push_back(MenuItem::entry(*text, actions.copy_managed_address(*text)));
  }
  items.push_back(MenuItem::separator());
  items.push_back(MenuItem::submenu("受管地址 ", std::move(children)));
  return true;
}

// (target, via) of every valid route, a missing via being the network's device; routes
// through the device come first, then those via an address, each group by via.
std::vector<std::pair<std::string, std::string>> sorted_routes(const Network& network) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::optional<NetworkRoute>& route : network.routes) {
    if (!route) continue;
    pairs.emplace_back(route->target, route->via.empty() ? network.device : route->via);
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    const bool a_addr = is_address(a.second);
    const bool b_addr = is_address(b.second);
    if (a_addr != b_addr) return !a_addr;
    return a.second < b.second;
  });
  return pairs;
}

// `separated`: the address submenu already put a separator before this section.
void add_route_submenu(Menu& items, const MenuActions& actions, const Network& network,
                       bool separated) {
  if (network.routes.empty()) return;
  if (!separated) items.push_back(MenuItem::separator());
  const auto pairs = sorted_routes(network);
  if (pairs.empty()) return;
  Menu children;
  for (const auto& [target, via] : pairs) {
    std::string text = target + " via " + via;
    children.push_back(MenuItem::entry(text, actions.copy_route(text)));
  }
  items.push_back(MenuItem::submenu("受管路由 ", std::move(children)));
}

// Builds the submenu of one joined network; a sign-on link it shows is added to `links`.
MenuItem network_submenu(const MenuActions& actions, const Network& network,
                         std::vector<SsoLink>& links) {
  const std::string& id = network.id;
  Menu items;
  items.push_back(MenuItem::entry("网络 ID:\t\t  " + id, actions.copy_network_id(id)));
  items.push_back(MenuItem::separator());
  add_flag_entries(items, actions, network);
  items.push_back(MenuItem::separator());
  add_detail_entries(items, network);
  items.push_back(MenuItem::separator());
  add_status_entries(items, actions, network, links);
  // Addresses come before routes, and the result tells the route section whether the separator
  // between them and the status lines is already there.
  const bool addresses_added = add_address_submenu(items, actions, network);
  add_route_submenu(items, actions, network, addresses_added);
  items.push_back(MenuItem::separator());
  // Name and settings are handed over now because leaving also stores them in the saved record,
  // from which the reconnect entry is later built.
  items.push_back(
      MenuItem::entry("断开连接 ", actions.leave_network(id, network.name, network.settings)));
  return MenuItem::submenu(network_label(id, network.name), std::move(items), true);
}

// Every joined network's submenu, then the joins still pending, or a line saying there are
// none. Returns the sign-on links the submenus show.
std::vector<SsoLink> add_joined_network_entries(Menu& menu, const MenuActions& actions,
                                                const std::vector<Network>& networks,
                                                const std::vector<std::string>& pending) {
  std::vector<SsoLink> links;
  for (const Network& network : networks) menu.push_back(network_submenu(actions, network, links));
  for (const std::string& id : pending) menu.push_back(info(id));
  // Shown when both lists are empty; one pending join is enough to suppress it.
  if (networks.empty() && pending.empty()) menu.push_back(info("(尚未加入任何网络)"));
  menu.push_back(MenuItem::separator());
  return links;
}

// Networks left but remembered, each with reconnect and forget, in order of their ids.
void add_saved_network_entries(Menu& menu, const MenuActions& actions, const StateView& view) {
  bool any_saved = false;
  for (const SavedNetwork& record : view.saved) {
    // A saved record can exist for a network that is joined at the moment. It is skipped here, so
    // that the network does not appear a second time with a reconnect entry.
    const bool joined = std::any_of(view.networks.begin(), view.networks.end(),
                                    [&](const Network& n) { return n.id == record.id; });
    if (joined) continue;
    Menu children;
    children.push_back(
        MenuItem::entry("重新连接", actions.reconnect_network(record.id, record.settings)));
    children.push_back(MenuItem::entry("移除记录", actions.forget_network(record.id)));
    menu.push_back(MenuItem::submenu(network_label(record.id, record.name), std::move(children)));
    any_saved = true;
  }
  // The separator depends on what was added, not on view.saved being filled: if all the records
  // belong to joined networks, the section leaves no trace.
  if (any_saved) menu.push_back(MenuItem::separator());
}

// One entry per sign-on link the network submenus showed, in order of network id.
void add_sso_link_entries(Menu& menu, const MenuActions& actions, std::vector<SsoLink> links) {
  // The links arrive in the order of the joined networks; the URL decides between two with the
  // same id. Sorting works on this function's own copy of the list.
  std::stable_sort(links.begin(), links.end(), [](const SsoLink& a, const SsoLink& b) {
    return a.id != b.id ? a.id < b.id : a.url < b.url;
  });
  for (const SsoLink& link : links) {
    menu.push_back(
        MenuItem::entry(link.id + "\t打开 SSO 登录链接... ", actions.open_sso_link(link.url)));
  }
  if (!links.empty()) menu.push_back(MenuItem::separator());
}

void add_program_entries(Menu& menu, const MenuActions& actions, const std::string& version) {
  // The check mark is the cached autostart state at the time of building, so a toggle becomes
  // visible with the next rebuild.
  menu.push_back(
      MenuItem::entry("开机时启动界面 ", actions.toggle_autostart(), actions.autostart_enabled()));
  menu.push_back(MenuItem::entry("连接诊断...", actions.open_diagnose()));
  Menu advanced;
  advanced.push_back(MenuItem::entry("配置中继", actions.open_moon()));
  advanced.push_back(MenuItem::entry("配置 Planet", actions.open_planet()));
  menu.push_back(MenuItem::submenu("高级设置", std::move(advanced)));
  menu.push_back(MenuItem::entry("重启核心服务", actions.restart_service()));
  menu.push_back(MenuItem::entry("关于 ", actions.open_about(version)));
  menu.push_back(MenuItem::entry(std::string(kQuitEntry), actions.quit_tray()));
}

}  // namespace

Menu build_menu(const MenuActions& actions, const StateView& view) {
  Menu menu;
  // The early return keeps the node, network and saved data of the view unread while there is no
  // connection.
  if (!view.connected) {
    menu.push_back(info(std::string(kWaitingForService)));
    menu.push_back(MenuItem::entry(std::string(kQuitEntry), actions.quit_tray()));
    return menu;
  }

  const std::string& address = view.node.address;
  menu.push_back(MenuItem::entry("我的地址:  " + address + " ", actions.copy_node_address(address)));
  menu.push_back(MenuItem::entry("加入新网络...", actions.start_join()));
  menu.push_back(MenuItem::separator());

  if (!view.networks.empty()) menu.push_back(MenuItem::separator());
  // The links are kept aside while the saved networks are added, then moved into the section that
  // lists them.
  std::vector<SsoLink> links =
      add_joined_network_entries(menu, actions, view.networks, view.pending_joins);
  add_saved_network_entries(menu, actions, view);
  add_sso_link_entries(menu, actions, std::move(links));
  add_program_entries(menu, actions, view.node.version);
  return menu;
}

}  // namespace kestrane
