#pragma once
// The tray's user-facing vocabulary: status-code texts and the desktop notifications.

#include <functional>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "state/state_view.h"
#include "service/network_status.h"

namespace kestrane {

using Notifier = std::function<void(const std::string& message)>;

inline constexpr std::string_view kCopiedNodeAddress = "已复制本机节点地址到剪贴板。";
inline constexpr std::string_view kCopiedNetworkId = "已复制网络 ID 到剪贴板。";
inline constexpr std::string_view kCopiedAddress = "已复制地址到剪贴板。";
inline constexpr std::string_view kCopiedRoute = "已复制受管路由到剪贴板。";
inline constexpr std::string_view kServiceRestarted = "核心服务已重启。";
inline constexpr std::string_view kRestartExitCodePrefix = "重启服务返回错误码 ";
inline constexpr std::string_view kRestartFailedPrefix = "重启服务失败：";

std::string sso_notice(std::string_view network_id);

// Raises a sign-on announcement: the message, and the network's sign-on link for a click
// on the notification. True when the notice was taken (shown or waiting its turn).
using SignOnNotifier =
    std::function<bool(const std::string& message, const std::string& url)>;

// Announces, once, each network of `view` that needs single sign-on and is not yet in
// sso_notified, in order of network ID. A network is recorded there only once the notifier
// took its notice, so a notice that could not be queued is tried again at the next call.
// No lock is held while notifying.
void check_sso_notices(const StateView& view, AppState& state, const SignOnNotifier& notify);

}  // namespace kestrane
