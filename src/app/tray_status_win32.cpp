/*
 * Carries a state view to the notification area. Each redraw reads the taskbar theme afresh and
 * hands back an icon path, which the caller must still pass to the tray. A theme change draws
 * nothing itself: it only raises the flag that the tray loop clears on its next pass.
 */
#include "app/tray_status_win32.h"

#include <windows.h>

#include "menu/tray_status.h"
#include "native/tray.h"
#include "tray/tray_host.h"
#include "tray/tray_icon_file.h"

namespace kestrane {

TrayIconTheme current_taskbar_theme() {
  HIGHCONTRASTW contrast{};
  // Windows checks this size; without it the call fails and high contrast would count as off.
  contrast.cbSize = sizeof contrast;
  const bool high_contrast =
      SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
      (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  // A missing value, or one that is not a DWORD, becomes nullopt, which leaves the choice to
  // tray_icon_theme.
  const bool present =
      RegGetValueW(HKEY_CURRENT_USER,
                   L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"SystemUsesLightTheme", RRF_RT_REG_DWORD, nullptr, &value,
                   &size) == ERROR_SUCCESS;
  return tray_icon_theme(high_contrast, present ? std::optional<uint32_t>(value) : std::nullopt);
}

std::string show_tray_status(const StateView& view) {
  const TrayStatus status = tray_status(view);
  set_tray_tooltip(status.tooltip);
  const TrayIconTheme theme = current_taskbar_theme();
  tray_draw_icon_in_theme_colours(theme == TrayIconTheme::Contrast);
  return write_tray_state_icon(status.icon, theme);
}

void taskbar_theme_changed(void* app_state) {
  static_cast<const AppState*>(app_state)->changed_flag->store(true);
}

SignOnNotifier sign_on_balloons(const MenuActions& actions) {
  // The actions are captured by copy, so the notifier does not hold the caller's reference.
  return [actions](const std::string& message, const std::string& url) {
    return notify_balloon(message, actions.open_sso_link(url));
  };
}

}  // namespace kestrane
