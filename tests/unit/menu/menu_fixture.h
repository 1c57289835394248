#pragma once
// A tray state around a client that makes no requests, plus a platform that records what
// the actions ask of the outside world.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "menu/actions.h"
#include "menu/build_menu.h"
#include "tests/unit/service/client_builder.h"

namespace kestrane::testing {

class NoTransport : public HttpTransport {
 public:
  std::optional<HttpResponse> request(std::string_view, const std::string&, const std::string&,
                                      const std::string*) override {
    return std::nullopt;
  }
};

struct Recorded {
  std::vector<std::string> clipboard;
  std::vector<std::string> notices;
  std::vector<std::string> opened_urls;
  std::vector<std::vector<std::string>> dialogs;
  std::vector<ElevatedCommand> elevated;
  std::vector<std::string> scripts;  // texts written
  int joins_started = 0;
  int autostart_toggles = 0;
  Json stored_saved_networks;
  std::optional<int32_t> script_exit = 0;  // nullopt: the script cannot be written
  bool autostart = false;
};

struct MenuFixture {
  std::shared_ptr<Recorded> rec = std::make_shared<Recorded>();
  AppState state;
  std::unique_ptr<MenuActions> actions;

  MenuFixture() {
    ServiceEnvironment deps;
    deps.make_transport = [] { return std::make_unique<NoTransport>(); };
    deps.load_credentials = [](const CredentialQuery&) { return CredentialOutcome{}; };
    deps.load_saved_networks = [] { return Json::object(); };
    auto r = rec;
    deps.store_saved_networks = [r](const Json& table) { r->stored_saved_networks = table; };
    state = make_app_state(create_service_client({"status", "network"}, std::move(deps)),
                           std::make_shared<std::atomic<bool>>(false));

    TrayEnvironment p;
    p.copy_text = [r](const std::string& t) { r->clipboard.push_back(t); };
    p.notify = [r](const std::string& t) { r->notices.push_back(t); };
    p.open_url = [r](const std::string& u) { r->opened_urls.push_back(u); };
    p.script_path = [](std::string_view name) { return "C:\\Temp\\" + std::string(name); };
    p.run_script = [r](std::string_view, std::string_view text, const ElevatedCommand& c) {
      ElevatedRun run;
      if (!r->script_exit) {
        run.write_error = "Access is denied.";
        return run;
      }
      r->scripts.emplace_back(text);
      r->elevated.push_back(c);
      run.exit_code = r->script_exit;
      return run;
    };
    p.autostart_enabled = [r] { return r->autostart; };
    p.toggle_autostart = [r](const SharedFlag& changed) {
      ++r->autostart_toggles;
      changed->store(true);
    };
    p.open_dialog = [r](const std::shared_ptr<DialogSlot>&, std::vector<std::string> args) {
      r->dialogs.push_back(std::move(args));
    };
    p.start_join = [r](AppState&) { ++r->joins_started; };
    actions = std::make_unique<MenuActions>(state, std::move(p));
  }

  // Runs f(ServiceClient&) with the state lock held, as the tray's threads reach the client.
  template <typename F>
  auto with_client(F&& f) {
    return state.client->with(std::forward<F>(f));
  }

  // A client that holds credentials and whose last poll succeeded, with these answers.
  void connect(Json status, Json networks) {
    with_client([&](ServiceClient& c) {
      testing::connect(c, "t", {{"status", std::move(status)}, {"network", std::move(networks)}});
    });
  }
  // The status of the network at `index` in the last network answer, as a poll brings it.
  void set_network_status(size_t index, const std::string& status) {
    with_client([&](ServiceClient& c) {
      change_answer(c, "network", [&](Json& networks) { networks[index]["status"] = status; });
    });
  }

  Menu menu() {
    StateView view = read_state_view(state);
    reconcile_view(state, view);
    return build_menu(*actions, view);
  }
};

// One line per item: "-" for a separator, "[x] " for a check mark, "(off) " for a disabled
// entry, " >" after a submenu's text; children indented by two spaces.
inline void render(const Menu& menu, std::vector<std::string>& out, int depth = 0) {
  for (const MenuItem& item : menu) {
    std::string line(depth * 2, ' ');
    if (item.kind == MenuItem::Kind::Separator) {
      out.push_back(line + "-");
      continue;
    }
    if (item.checked) line += "[x] ";
    if (item.kind == MenuItem::Kind::Entry && item.disabled) line += "(off) ";
    line += item.text;
    if (item.kind == MenuItem::Kind::Submenu) line += " >";
    out.push_back(line);
    if (item.kind == MenuItem::Kind::Submenu) render(item.children, out, depth + 1);
  }
}

inline std::vector<std::string> render(const Menu& menu) {
  std::vector<std::string> out;
  render(menu, out);
  return out;
}

// The item reached by following entry texts from the top.
inline const MenuItem* find_item(const Menu& menu, std::initializer_list<std::string> path) {
  const Menu* level = &menu;
  const MenuItem* found = nullptr;
  for (const std::string& text : path) {
    found = nullptr;
    for (const MenuItem& item : *level) {
      if (item.kind != MenuItem::Kind::Separator && item.text == text) {
        found = &item;
        break;
      }
    }
    if (!found) return nullptr;
    level = &found->children;
  }
  return found;
}

inline void choose(const Menu& menu, std::initializer_list<std::string> path) {
  const MenuItem* item = find_item(menu, path);
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->action);
  item->action();
}

}  // namespace kestrane::testing
