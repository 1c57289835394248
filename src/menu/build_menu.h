#pragma once
// Composes the tray's popup menu from the shared state: the node address, every joined
// network with its details, pending joins, left networks, sign-on links and the program's
// own entries. The menu is rebuilt whole on every change.

#include "menu/actions.h"
#include "state/state_view.h"
#include "tray/menu_item.h"

namespace kestrane {

inline constexpr std::string_view kWaitingForService = "正在等待 Quorvane 核心服务...";
inline constexpr std::string_view kQuitEntry = "退出通知栏";

// The menu of `view`, which reconcile_view has brought in line with the tray's records. Reads
// nothing else and changes nothing.
Menu build_menu(const MenuActions& actions, const StateView& view);

}  // namespace kestrane
