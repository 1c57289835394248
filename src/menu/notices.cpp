#include "menu/notices.h"

#include <set>

namespace kestrane {

std::string sso_notice(std::string_view network_id) {
  return "网络 " + std::string(network_id) + " 需要 SSO 认证，请选择「打开 SSO 登录链接」继续。";
}

void check_sso_notices(const StateView& view, AppState& state, const SignOnNotifier& notify) {
  for (const SignOnRequest& c : view.sign_on_requests) {
    const bool seen = state.sso_notified->with(
        [&](std::set<std::string>& notified) { return notified.count(c.id) != 0; });
    // Recorded only once queued: a notice the tray could not take yet comes again next time.
    // Only the tray thread adds and removes, so nothing slips in between.
    if (seen || !notify(sso_notice(c.id), c.url)) continue;
    state.sso_notified->with([&](std::set<std::string>& notified) { notified.insert(c.id); });
  }
}

}  // namespace kestrane
