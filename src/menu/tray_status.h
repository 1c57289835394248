#pragma once
// What the icon says at a glance: which of the three icons it shows and its tooltip, from
// the same state the menu is built from.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/state_view.h"
#include "tray/tray_icon_data.h"

namespace kestrane {

struct TrayStatus {
  TrayIconState icon = TrayIconState::Waiting;
  std::string tooltip;

  bool operator==(const TrayStatus&) const = default;
};

// The shell shows at most 127 UTF-16 units of a tooltip (128 with the terminator).
inline constexpr std::size_t kTooltipUnits = 127;

inline constexpr std::string_view kTooltipWaiting = "Kestrane — 正在等待 Quorvane 核心服务";
inline constexpr std::string_view kTooltipConnected = "Kestrane — 已连接";

// `statuses`: the status of every joined network.
// Waiting when not connected; attention when a network's status is not "OK"; otherwise
// connected. The tooltip is cut to kTooltipUnits between characters.
TrayStatus tray_status(bool connected, const std::vector<std::string>& statuses);

// The status of one redraw's view.
TrayStatus tray_status(const StateView& view);

// The taskbar the icon is drawn for. A high-contrast theme wins; otherwise the taskbar is
// light only when "SystemUsesLightTheme" is a non-zero value. Windows 10 1809 and older have
// no such value, and their taskbar is dark.
TrayIconTheme tray_icon_theme(bool high_contrast, std::optional<uint32_t> system_uses_light_theme);

// Cut to kTooltipUnits UTF-16 units between characters.
std::string cut_tooltip(std::string_view text);

}  // namespace kestrane
