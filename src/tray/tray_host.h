#pragma once
// The tray of the tray process: the native icon and popup menu, fed with menu descriptions,
// the icon's tooltip and its notifications (whose clicks the host routes to their actions).
// Windows only. A TrayHost lives on the thread that creates it, the tray's: the native layer
// runs there, the tray loop calls update_tray there and the menu's actions run there from
// its message pump. Other threads only wake that pump (tray_wake), so it holds no lock.

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tray/menu_bridge.h"
#include "tray/menu_item.h"
#include "tray/tray_icon_data.h"

namespace kestrane {

class TrayHost {
 public:
  // Creates the native tray showing `menu`, with the owner's hooks (the host handles balloon
  // clicks itself); the process ends with a fatal error when the tray cannot be created or
  // the path holds a NUL character.
  TrayHost(std::string_view icon_path, Menu menu, TrayHooks hooks = {});
  // Removes the tray, then releases the menu it showed.
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

 private:
  friend void update_tray(TrayHost& host, std::optional<std::string_view> icon_path,
                          Menu menu);

  std::thread::id owner_ = std::this_thread::get_id();
  std::string icon_path_;
  std::vector<KeepAlive> keep_alive_;
  std::vector<NativeMenuEntry> array_;
};

// Replaces the shown menu whole and reloads the icon (from `icon_path` when it differs from
// the stored one). The previous menu's actions are released before this returns, so it must
// not be called from inside one of them.
void update_tray(TrayHost& host, std::optional<std::string_view> icon_path, Menu menu);

// Sets the icon's tooltip (and the hidden window's title) to `text`.
void set_tray_tooltip(const std::string& text);

// Raises one desktop notification carrying `message` from the tray's icon. Notifications
// raised together are shown one after the other. `on_click` runs when the user clicks this
// notification (at most once); a click on one without an action does nothing. False when it
// could not be queued (no tray, too many waiting): a caller that must be heard tries again.
bool notify_balloon(const std::string& message, MenuAction on_click = {});

}  // namespace kestrane
