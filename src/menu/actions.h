#pragma once
// What the menu entries do. Each factory returns the callable bound to one entry, with the
// values captured when the menu was built. Actions run on the user-interface thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.h"
#include "elevate/elevated.h"
#include "menu/notices.h"
#include "service/service_data.h"
#include "tray/menu_item.h"

namespace kestrane {

// The outside world of the actions; the tray process fills it with the Win32 versions.
struct TrayEnvironment {
  std::function<void(const std::string& utf8)> copy_text;
  Notifier notify;
  std::function<void(const std::string& url)> open_url;
  std::function<ElevatedRun(std::string_view file_name, std::string_view text,
                            const ElevatedCommand& command)>
      run_script;
  std::function<std::string(std::string_view file_name)> script_path;
  std::function<bool()> autostart_enabled;
  std::function<void(const SharedFlag& changed_flag)> toggle_autostart;
  // Starts the dialog (mode word and further arguments) unless its slot holds one.
  std::function<void(const std::shared_ptr<DialogSlot>& slot, std::vector<std::string> args)>
      open_dialog;
  std::function<void(AppState& state)> start_join;
};

inline constexpr std::string_view kRestartScriptName = "harbolt-restart-service.bat";
// Stops and starts the service: three CR LF lines.
std::string restart_script();

// Only http:// and https:// links are handed to the shell: the link comes from the service,
// and anything else (file:, a path, another protocol handler) could start a program.
bool is_web_url(std::string_view url);

class MenuActions {
 public:
  MenuActions(AppState state, TrayEnvironment platform);

  bool autostart_enabled() const;

  MenuAction copy_node_address(std::string address) const;
  MenuAction copy_network_id(std::string id) const;
  MenuAction copy_managed_address(std::string entry_text) const;
  MenuAction copy_route(std::string entry_text) const;
  MenuAction toggle_network_flag(std::string id, NetworkFlag flag, bool current) const;
  MenuAction open_sso_link(std::string url) const;
  MenuAction leave_network(std::string id, std::string name, std::string settings) const;
  MenuAction reconnect_network(std::string id, std::string settings) const;
  MenuAction forget_network(std::string id) const;
  MenuAction toggle_autostart() const;
  MenuAction restart_service() const;
  MenuAction quit_tray() const;
  MenuAction start_join() const;
  MenuAction open_diagnose() const;
  MenuAction open_moon() const;
  MenuAction open_planet() const;
  MenuAction open_about(std::string service_version) const;

 private:
  MenuAction copy_with_notice(std::string text, std::string_view notice) const;
  MenuAction open_dialog(const std::shared_ptr<DialogSlot>& slot,
                         std::vector<std::string> args) const;

  AppState state_;
  std::shared_ptr<const TrayEnvironment> platform_;
};

}  // namespace kestrane
