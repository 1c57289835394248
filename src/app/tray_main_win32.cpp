#include "app/tray_main.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "state/app_state.h"
#include "app/dialog_processes.h"
#include "app/modes.h"
#include "app/refresh_loop.h"
#include "app/tray_status_win32.h"
#include "base/fatal.h"
#include "base/handle_win32.h"
#include "base/wide_win32.h"
#include "menu/build_menu.h"
#include "menu/notices.h"
#include "app/platform_win32.h"
#include "native/tray.h"
#include "service/service_interface.h"
#include "state/state_view.h"
#include "tray/tray_host.h"
#include "tray/tray_icon_file.h"

namespace kestrane {
namespace {

// Turns state changes into menus until the tray is to end. The menu, the icon, the tooltip
// and the sign-on notices of a pass all come from one read of the state. A pass runs after
// each message and at no other time: the refresh thread wakes it after a change, a room
// made in the balloon queue comes with the balloon's own message, and a dialog closed
// meanwhile is noticed when its entry is chosen again; so no timer wakes an idle tray.
void tray_loop(AppState& state, const MenuActions& actions, TrayHost& host,
               std::string& icon_path, const SignOnNotifier& notify) {
  StateView view;
  for (;;) {
    for (const auto& slot : state.dialog_slots) check_slot(*slot);
    const bool changed = state.changed_flag->exchange(false);
    if (changed) view = read_state_view(state);
    // On every pass, not only on a change: a notice the balloon queue could not take yet
    // goes out once there is room.
    check_sso_notices(view, state, notify);
    if (changed) {
      reconcile_view(state, view);
      const std::string path = show_tray_status(view);
      if (path != icon_path) {
        icon_path = path;
        update_tray(host, icon_path, build_menu(actions, view));
      } else {
        update_tray(host, std::nullopt, build_menu(actions, view));
      }
    }
    if (tray_pump() == -1) return;
    if (state.quit_flag->load()) return;
  }
}

// Windows may end the process as soon as the end-session message is answered: the writes
// the user asked for go out first, then the icon goes and the process ends as a quit does.
// Open dialogs get the same message and end as their own close does.
constexpr std::chrono::milliseconds kEndSessionFlush{1000};

// The query comes first, and a process may be ended after answering it without the end
// message (a user's "shut down anyway"), so the writes go out already here; the flush at
// the end finds nothing left then.
void query_end_session(void* context) {
  flush_before_exit(static_cast<const AppState*>(context)->client, kEndSessionFlush);
}

void end_session(void* context) {
  const AppState& state = *static_cast<const AppState*>(context);
  flush_before_exit(state.client, kEndSessionFlush);
  tray_remove_icon();
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(0);
}

// After sleep or while the session was locked the service's state may have moved on
// without the tray asking: it asks now, not at its next poll.
void poll_now(void* context) {
  static_cast<const AppState*>(context)->client->refresh.poll_now();
}

constexpr wchar_t kRefreshThreadName[] = L"kestrane refresh";

// Named, so a debugger, a profiler or a test that must hold it can find it.
void name_refresh_thread() {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Looked up: Windows 10 before 1607 has no such function.
  const auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set) set(GetCurrentThread(), kRefreshThreadName);
}

}  // namespace

int run_tray(ServiceEnvironment service_deps) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, widen(kInstanceMutexName).c_str());
  if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    std::fwrite(kAnotherInstanceLine.data(), 1, kAnotherInstanceLine.size(), stdout);
    std::fflush(stdout);
    // Someone clicked the Start-menu entry again: show them the tray that is running.
    tray_show_running_menu();
    return 1;
  }
  UniqueHandle instance_lock(mutex);  // kept until the tray ends; no handle means no lock

  std::string icon_path = write_tray_icon();
  auto quit_flag = std::make_shared<std::atomic<bool>>(false);

  CreatedServiceClient created = create_service_client(
      {std::string(service::kStatusPath), std::string(service::kNetworkPath)},
      std::move(service_deps));
  // Only the tray may raise the elevation prompt of the token copy; its dialogs' clients
  // never do.
  created.client->allow_prompts();
  AppState state = make_app_state(std::move(created), quit_flag);

  const MenuActions actions(state, make_tray_environment());
  const SignOnNotifier notify = sign_on_balloons(actions);
  {
    // The icon comes first, with the waiting menu: the refresh thread's first poll may take
    // as long as the service makes it, and its result rebuilds the menu like any change.
    TrayHooks hooks{};
    hooks.context = &state;
    hooks.theme_change = &taskbar_theme_changed;
    hooks.query_end_session = &query_end_session;
    hooks.end_session = &end_session;
    hooks.resume = &poll_now;
    StateView first_view = read_state_view(state);
    reconcile_view(state, first_view);
    TrayHost host(icon_path, build_menu(actions, first_view), hooks);
    try {
      std::thread([client = state.client] {
        name_refresh_thread();
        refresh_loop(client, RefreshTiming{}, [] { tray_wake(); });
      }).detach();
    } catch (const std::system_error&) {
      fatal_error(kSpawnThreadFailed);
    }
    // The tooltip and the state icon of "waiting" at once, not only after the first answer.
    state.changed_flag->store(true);
    tray_loop(state, actions, host, icon_path, notify);

    // The planet dialog and a join prompt are left open on purpose.
    for (const DialogKind kind : {DialogKind::About, DialogKind::Diagnose, DialogKind::Moon}) {
      terminate_slot(*state.dialog_slot(kind));
    }
  }  // the host removes the icon and releases the menu
  instance_lock.reset();

  // The refresh thread and a join thread end with the process; they are not asked first.
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(0);
}

}  // namespace kestrane
