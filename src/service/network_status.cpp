/*
 * Translates a network's status code through a small fixed table, falling back to the code itself.
 */
#include "service/network_status.h"

#include <array>
#include <utility>

namespace kestrane {

std::string status_text(std::string_view status) {
  // The count is written out: raise it with each added pair, as spare entries would be empty.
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

}  // namespace kestrane
