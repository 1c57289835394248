#include "tray/tray_host.h"

#include "base/fatal.h"

#include <cassert>
#include <cstdint>
#include <map>
#include <utility>

namespace kestrane {

namespace {

std::string checked_icon_path(std::string_view path) {
  // The native layer takes a NUL-terminated path; an inner NUL would silently name a
  // different file.
  if (path.find('\0') != std::string_view::npos) {
    fatal_error("icon path contains a NUL character");
  }
  return std::string(path);
}

void run_balloon_action(void* click_context);

}  // namespace

TrayHost::TrayHost(std::string_view icon_path, Menu menu, TrayHooks hooks)
    : icon_path_(checked_icon_path(icon_path)) {
  ConvertedMenu converted = convert_menu(std::move(menu));
  const NativeTray tray{icon_path_.c_str(), converted.array.data()};
  hooks.balloon_click = &run_balloon_action;
  if (tray_init(&tray, &hooks) != 0) {
    fatal_error("tray_init() failed, unable to create system tray!");
  }
  // From now on the shell may show an icon: a fatal error on any thread takes it away first.
  set_fatal_cleanup(&tray_remove_icon);
  keep_alive_ = std::move(converted.keep_alive);
  array_ = std::move(converted.array);
}

TrayHost::~TrayHost() {
  assert(std::this_thread::get_id() == owner_);
  set_fatal_cleanup(nullptr);
  tray_shutdown();
}

void update_tray(TrayHost& host, std::optional<std::string_view> icon_path, Menu menu) {
  assert(std::this_thread::get_id() == host.owner_);
  if (icon_path && *icon_path != host.icon_path_) host.icon_path_ = checked_icon_path(*icon_path);

  ConvertedMenu converted = convert_menu(std::move(menu));
  const NativeTray tray{host.icon_path_.c_str(), converted.array.data()};
  // From here on the popup is built from the new arrays and the old popup is gone, so the
  // old records may be released.
  tray_set_menu(&tray);
  host.keep_alive_ = std::move(converted.keep_alive);
  host.array_ = std::move(converted.array);
}

namespace {

// The actions of notifications that are shown or waiting, by number; a notification hands its
// number to the tray layer as the context of its click. Only the tray thread touches them:
// notices are raised there, and the click arrives there through the window procedure.
std::map<uintptr_t, MenuAction>& balloon_actions() {
  static std::map<uintptr_t, MenuAction> actions;
  return actions;
}

// More than the tray layer lets wait or hold, so every balloon still to come keeps its action.
constexpr std::size_t kKeptBalloonActions = 64;

void run_balloon_action(void* click_context) {
  auto& actions = balloon_actions();
  const auto found = actions.find(reinterpret_cast<uintptr_t>(click_context));
  if (found == actions.end()) return;
  // Moved out first: the action may raise a notification of its own.
  const MenuAction action = std::move(found->second);
  actions.erase(found);
  if (action) action();
}

}  // namespace

bool notify_balloon(const std::string& message, MenuAction on_click) {
  if (!on_click) return tray_notify(message.c_str()) == 0;
  static uintptr_t last_number = 0;
  const uintptr_t number = ++last_number;
  auto& actions = balloon_actions();
  actions.emplace(number, std::move(on_click));
  // Balloons go first in, first out, so the oldest actions are those of balloons that have
  // gone; counted by actions, not by numbers, as refused tries use numbers too.
  while (actions.size() > kKeptBalloonActions) actions.erase(actions.begin());
  if (tray_notify_clickable(message.c_str(), reinterpret_cast<void*>(number)) != 0) {
    actions.erase(number);
    return false;
  }
  return true;
}

void set_tray_tooltip(const std::string& text) { tray_set_tip(text.c_str()); }

}  // namespace kestrane
