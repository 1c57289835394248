// The tray menu from arbitrary service answers and an arbitrary saved-networks file. Input:
// the "status" body, NUL, the "network" body, NUL, the saved_networks.json bytes. Every
// entry's action is then run against stand-ins, the queued writes are sent, and the menu is
// built again, as the tray does after a click.

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/utf.h"
#include "fuzz_service.h"
#include "fuzz_support.h"
#include "menu/actions.h"
#include "menu/build_menu.h"

using namespace kestrane;

namespace {

struct Outside {
  std::vector<std::string> texts;  // clipboard, notices, scripts
  std::vector<std::string> urls;
};

// Each recording callback holds its own shared_ptr to the record, so the record lives as long as
// any copy of the environment. Scripts are recorded, not started, and reported with exit code 0.
TrayEnvironment stand_in_platform(const std::shared_ptr<Outside>& out) {
  TrayEnvironment p;
  p.copy_text = [out](const std::string& t) { out->texts.push_back(t); };
  p.notify = [out](const std::string& t) { out->texts.push_back(t); };
  p.open_url = [out](const std::string& u) { out->urls.push_back(u); };
  p.script_path = [](std::string_view name) { return "C:\\Temp\\" + std::string(name); };
  p.run_script = [out](std::string_view, std::string_view text, const ElevatedCommand&) {
    out->texts.emplace_back(text);
    ElevatedRun run;
    run.exit_code = 0;
    return run;
  };
  p.autostart_enabled = [] { return false; };
  p.toggle_autostart = [](const SharedFlag& changed) { changed->store(true); };
  p.open_dialog = [](const std::shared_ptr<DialogSlot>&, std::vector<std::string>) {};
  p.start_join = [](AppState&) {};
  return p;
}

// Recursion passes false for `top`, so a submenu may be empty or end with another entry; only the
// outermost menu must end with the quit entry.
void check_menu(const Menu& menu, bool top) {
  for (const MenuItem& item : menu) {
    fuzz::require(is_valid_utf8(item.text), "menu text is not UTF-8");
    if (item.kind == MenuItem::Kind::Submenu) check_menu(item.children, false);
  }
  if (top) {
    fuzz::require(!menu.empty() && menu.back().text == kQuitEntry, "quit entry is not last");
  }
}

void run_actions(const Menu& menu) {
  for (const MenuItem& item : menu) {
    if (item.action) item.action();
    if (item.kind == MenuItem::Kind::Submenu) run_actions(item.children);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> parts = fuzz::split_input(data, size, 3);
  auto stored = std::make_shared<std::vector<Json>>();
  AppState state = make_app_state(
      fuzz::polled_client({"status", "network"}, {parts[0], parts[1]}, parts[2], stored),
      std::make_shared<std::atomic<bool>>(false));
  // Two joins are already waiting, so the first build starts from a state with pending IDs
  // whatever the input holds.
  state.pending_joins->with([](std::vector<std::string>& ids) {
    ids = {"0123456789abcdef", "ffffffffffffffff"};
  });
  auto outside = std::make_shared<Outside>();
  MenuActions actions(state, stand_in_platform(outside));

  // Reconnecting posts a saved record's settings exactly as stored, whatever they hold.
  std::vector<std::string> saved_settings;
  const Json saved_table = parse_saved_networks(parts[2]);
  for (const auto& [id, record] : saved_table.items()) {
    // The contains() test must come first: operator[] on a const object is undefined for a missing
    // key.
    if (record.is_object() && record.contains("settings") && record["settings"].is_string()) {
      saved_settings.push_back(record["settings"].get<std::string>());
    }
  }

  const Menu menu = build_menu(actions, read_state_view(state));
  check_menu(menu, true);
  run_actions(menu);

  for (const std::string& text : outside->texts) {
    fuzz::require(is_valid_utf8(text), "text handed to Windows is not UTF-8");
  }
  for (const std::string& url : outside->urls) {
    fuzz::require(is_web_url(url), "a link that is not http(s) reached the shell");
  }
  state.client->with([&](ServiceClient& client) {
    for (const PendingPost& post : client.pending_posts()) {
      const std::optional<Json> body = parse_json_text(post.body);
      // Stored settings need not be an object. A record with "settings":"[1]" may queue the body
      // [1], which passes only because it equals the saved text byte for byte; an empty body
      // passes too.
      const bool saved = post.body.empty() || std::find(saved_settings.begin(), saved_settings.end(),
                                                        post.body) != saved_settings.end();
      fuzz::require(saved || (body && body->is_object()), "queued POST body is not a JSON object");
    }
    // The transport answers each POST with 200 and "{}", and the loop runs until flush_pending()
    // returns false. The poll comes after it and gets the same bodies as the first one.
    while (client.flush_pending()) {
    }
    client.poll();
  });
  check_menu(build_menu(actions, read_state_view(state)), true);
  return 0;
}
