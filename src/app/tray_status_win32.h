#pragma once
// The service's state at a glance on the notification-area icon: the icon for the state
// and the taskbar's theme, and the tooltip. Runs on the tray thread.

#include <string>

#include "state/app_state.h"
#include "state/state_view.h"
#include "menu/actions.h"
#include "menu/notices.h"
#include "tray/tray_icon_data.h"

namespace kestrane {

// The taskbar Windows draws now: high contrast on, else "SystemUsesLightTheme" under the
// current user's Personalize key (see tray_icon_theme).
TrayIconTheme current_taskbar_theme();

// Decides the state from one redraw's view, sets the tooltip and writes the state's icon for
// the current taskbar theme; returns that icon's path for the menu update that follows.
std::string show_tray_status(const StateView& view);

// The tray's theme hook (TrayHooks::theme_change), its context the AppState: a switch
// between light and dark, of high contrast or of the system colours sets the state's
// changed_flag, so the next pass of the tray loop redraws the icon for the new theme.
void taskbar_theme_changed(void* app_state);

// Sign-on announcements as balloons whose click opens the network's link through the
// menu's own sign-on action (web links only).
SignOnNotifier sign_on_balloons(const MenuActions& actions);

}  // namespace kestrane
