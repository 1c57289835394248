#include "menu/notices.h"

#include <algorithm>
#include <utility>

#include "service/records.h"
#include "service/service_interface.h"

namespace kestrane {

std::string sso_notice(std::string_view network_id) {
  return "网络 " + std::string(network_id) + " 需要 SSO 认证，请选择「打开 SSO 登录链接」继续。";
}

void check_sso_notices(const StateView& view, AppState& state, const SignOnNotifier& notify) {
  struct Candidate {
    std::string id;
    std::string url;
  };
  std::vector<Candidate> candidates;
  if (view.network_answer.is_array()) {
    for (const Json& network : view.network_answer) {
      if (!network.is_object()) continue;
      std::string url = string_field(network, "authenticationURL").value_or("");
      if (bool_field(network, "ssoEnabled").value_or(false) && !url.empty() &&
          string_field(network, "status").value_or("") == service::kStatusAuthenticationRequired) {
        candidates.push_back({string_field(network, "id").value_or(""), std::move(url)});
      }
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.id < b.id; });
  for (const Candidate& c : candidates) {
    const bool seen = state.sso_notified->with(
        [&](std::set<std::string>& notified) { return notified.count(c.id) != 0; });
    // Recorded only once queued: a notice the tray could not take yet comes again next time.
    // Only the tray thread adds and removes, so nothing slips in between.
    if (seen || !notify(sso_notice(c.id), c.url)) continue;
    state.sso_notified->with([&](std::set<std::string>& notified) { notified.insert(c.id); });
  }
}

}  // namespace kestrane
