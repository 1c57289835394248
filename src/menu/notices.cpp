#include "menu/notices.h"

#include <algorithm>
#include <array>
#include <utility>

#include "service/records.h"

namespace kestrane {

std::string status_text(std::string_view status) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTexts = {{
      {"OK", "正常"},
      {"REQUESTING_CONFIGURATION", "正在请求配置"},
      {"AUTHENTICATION_REQUIRED", "需要认证"},
      {"ACCESS_DENIED", "访问被拒绝"},
      {"NOT_FOUND", "网络不存在"},
      {"PORT_ERROR", "端口错误"},
      {"CLIENT_TOO_OLD", "客户端版本过旧"},
      {"NETWORK_IS_LOCKED", "网络已锁定"},
  }};
  for (const auto& [code, text] : kTexts) {
    if (status == code) return std::string(text);
  }
  return std::string(status);
}

std::string sso_notice(std::string_view network_id) {
  return "网络 " + std::string(network_id) + " 需要 SSO 认证，请选择「打开 SSO 登录链接」继续。";
}

void check_sso_notices(AppState& state, const Notifier& notify) {
  std::vector<std::string> candidates;
  state.client->with([&](std::unique_ptr<ServiceClient>& client) {
    const Json* list = field(client->snapshot, "network");
    if (!list || !list->is_array()) return;
    for (const Json& network : *list) {
      if (!network.is_object()) continue;
      if (bool_field(network, "ssoEnabled").value_or(false) &&
          !string_field(network, "authenticationURL").value_or("").empty() &&
          string_field(network, "status").value_or("") == "AUTHENTICATION_REQUIRED") {
        candidates.push_back(string_field(network, "id").value_or(""));
      }
    }
  });
  std::stable_sort(candidates.begin(), candidates.end());
  for (const std::string& id : candidates) {
    const bool is_new = state.sso_notified->with(
        [&](std::set<std::string>& seen) { return seen.insert(id).second; });
    if (is_new) notify(sso_notice(id));
  }
}

}  // namespace kestrane
