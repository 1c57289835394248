/*
 * Turns menu entries into callables that carry the values they need. A factory copies its
 * arguments and the shared handles into a lambda, and nothing takes effect until that lambda runs.
 * Changes to networks then go through the service client, while clipboard, notifications, links,
 * dialogs and autostart go through TrayEnvironment. That environment sits behind a shared pointer
 * which the lambdas copy, so an action can still use it after the MenuActions that made it is
 * gone.
 */
#include "menu/actions.h"

#include "base/text.h"
#include "service/service_interface.h"

namespace kestrane {

std::string restart_script() {
  const std::string name(service::kServiceName);
  return "@echo off\r\nnet stop " + name + "\r\nnet start " + name + "\r\n";
}

bool is_web_url(std::string_view url) {
  const std::string lower = to_lower_ascii(url.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

MenuActions::MenuActions(AppState state, TrayEnvironment platform)
    : state_(std::move(state)),
      platform_(std::make_shared<const TrayEnvironment>(std::move(platform))) {}

bool MenuActions::autostart_enabled() const { return platform_->autostart_enabled(); }

// Shared by the four copy actions. The notice is copied into a string of its own, so the action
// does not depend on the buffer behind the caller's view.
MenuAction MenuActions::copy_with_notice(std::string text, std::string_view notice) const {
  return [platform = platform_, text = std::move(text), notice = std::string(notice)] {
    // A text holding a NUL would be cut short on the clipboard: copy nothing instead.
    if (text.find('\0') == std::string::npos) platform->copy_text(text);
    platform->notify(notice);
  };
}

MenuAction MenuActions::copy_node_address(std::string address) const {
  return copy_with_notice(std::move(address), kCopiedNodeAddress);
}

MenuAction MenuActions::copy_network_id(std::string id) const {
  return copy_with_notice(std::move(id), kCopiedNetworkId);
}

MenuAction MenuActions::copy_managed_address(std::string entry_text) const {
  return copy_with_notice(entry_text.substr(0, entry_text.find('/')), kCopiedAddress);
}

MenuAction MenuActions::copy_route(std::string entry_text) const {
  return copy_with_notice(std::move(entry_text), kCopiedRoute);
}

MenuAction MenuActions::toggle_network_flag(std::string id, NetworkFlag flag,
                                            bool current) const {
  // Writes the opposite of the value the menu was built with, not of the value at click time. The
  // inner lambda refers to this action's captures, so it must not be run after the action is
  // destroyed.
  return [client = state_.client, id = std::move(id), flag, current] {
    client->queue_writes([&](ServiceClient& c) {
      c.queue_permission(id, flag, !current, BodyLayout::Spaced);
    });
  };
}

MenuAction MenuActions::open_sso_link(std::string url) const {
  return [platform = platform_, url = std::move(url)] {
    if (is_web_url(url)) platform->open_url(url);
  };
}

MenuAction MenuActions::leave_network(std::string id, std::string name,
                                      std::string settings) const {
  return [client = state_.client, id = std::move(id), name = std::move(name),
          settings = std::move(settings)] {
    client->queue_writes([&](ServiceClient& c) {
      c.queue_leave(id);
      // The settings go into the saved record because reconnect_network needs them to join again.
      c.remember_saved_network({id, name, settings});
    });
  };
}

MenuAction MenuActions::reconnect_network(std::string id, std::string settings) const {
  return [client = state_.client, id = std::move(id), settings = std::move(settings)] {
    client->queue_writes([&](ServiceClient& c) { c.queue_join(id, settings); });
  };
}

MenuAction MenuActions::forget_network(std::string id) const {
  return [client = state_.client, id = std::move(id)] {
    client->with([&](ServiceClient& c) { c.forget_saved_network(id); });
  };
}

MenuAction MenuActions::toggle_autostart() const {
  return [platform = platform_, changed = state_.changed_flag] {
    platform->toggle_autostart(changed);
  };
}

MenuAction MenuActions::restart_service() const {
  return [platform = platform_] {
    const ElevatedCommand command{platform->script_path(kRestartScriptName), {}, true};
    const ElevatedRun run = platform->run_script(kRestartScriptName, restart_script(), command);
    // An absent exit code has to be ruled out first, since the branches below dereference it. Exit
    // code 2 is reported as the prefix followed by "2".
    if (!run.exit_code) {
      platform->notify(std::string(kRestartFailedPrefix) + run.write_error);
    } else if (*run.exit_code == 0) {
      platform->notify(std::string(kServiceRestarted));
    } else {
      platform->notify(std::string(kRestartExitCodePrefix) + std::to_string(*run.exit_code));
    }
  };
}

MenuAction MenuActions::quit_tray() const {
  return [quit = state_.quit_flag] { quit->store(true); };
}

MenuAction MenuActions::start_join() const {
  // Mutable because start_join takes a non-const AppState; it works on the copy captured here, not
  // on state_.
  return [platform = platform_, state = state_]() mutable { platform->start_join(state); };
}

MenuAction MenuActions::open_dialog(const std::shared_ptr<DialogSlot>& slot,
                                    std::vector<std::string> args) const {
  // The captured args are const inside this lambda, so each run passes on a fresh copy and the
  // entry can be chosen again.
  return [platform = platform_, slot, args = std::move(args)] {
    platform->open_dialog(slot, args);
  };
}

MenuAction MenuActions::open_diagnose() const {
  return open_dialog(state_.dialog_slot(DialogKind::Diagnose), {"diagnose"});
}

MenuAction MenuActions::open_moon() const {
  return open_dialog(state_.dialog_slot(DialogKind::Moon), {"moon"});
}

MenuAction MenuActions::open_planet() const {
  return open_dialog(state_.dialog_slot(DialogKind::Planet), {"planet"});
}

MenuAction MenuActions::open_about(std::string service_version) const {
  return open_dialog(state_.dialog_slot(DialogKind::About),
                     {"about", std::move(service_version)});
}

}  // namespace kestrane
