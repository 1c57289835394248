/*
 * Reduces the connection state and the networks' statuses to one icon and one tooltip, and picks
 * the icon theme; the view overload just collects the statuses and passes them to the overload
 * that decides.
 */
#include "menu/tray_status.h"

#include <algorithm>

#include "base/utf.h"
#include "service/service_interface.h"

namespace kestrane {

std::string cut_tooltip(std::string_view text) { return cut_to_utf16_units(text, kTooltipUnits); }

TrayStatus tray_status(bool connected, const std::vector<std::string>& statuses) {
  if (!connected) return {TrayIconState::Waiting, cut_tooltip(kTooltipWaiting)};
  std::string tip(kTooltipConnected);
  tip += statuses.empty() ? "，未加入网络" : "，" + std::to_string(statuses.size()) + " 个网络";
  // Any status other than OK counts, including ones unknown here: three networks of which one is
  // not OK give a tooltip with the counts 3 and 1, and the attention icon.
  const auto needing = std::count_if(statuses.begin(), statuses.end(),
                                     [](const std::string& s) { return s != service::kStatusOk; });
  if (needing > 0) tip += "，" + std::to_string(needing) + " 个网络需要处理";
  return {needing > 0 ? TrayIconState::Attention : TrayIconState::Connected, cut_tooltip(tip)};
}

TrayIconTheme tray_icon_theme(bool high_contrast, std::optional<uint32_t> system_uses_light_theme) {
  if (high_contrast) return TrayIconTheme::Contrast;
  return system_uses_light_theme.value_or(0) != 0 ? TrayIconTheme::Light : TrayIconTheme::Dark;
}

TrayStatus tray_status(const StateView& view) {
  std::vector<std::string> statuses;
  if (view.connected) {
    for (const Network& network : view.networks) statuses.push_back(network.status());
  }
  return tray_status(view.connected, statuses);
}

}  // namespace kestrane
