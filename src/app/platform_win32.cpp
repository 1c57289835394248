/*
 * Builds the table of callables through which menu actions reach Win32; its lambdas capture
 * nothing, so they stay valid after this call returns.
 */
#include "app/platform_win32.h"

#include <windows.h>
#include <shellapi.h>

#include "app/dialog_processes.h"
#include "app/process_win32.h"
#include "base/clipboard.h"
#include "base/wide_win32.h"
#include "menu/autostart.h"
#include "tray/tray_host.h"

namespace kestrane {

TrayEnvironment make_tray_environment() {
  TrayEnvironment p;
  p.copy_text = [](const std::string& text) { clipboard_copy_text(text.c_str()); };
  p.notify = [](const std::string& message) { notify_balloon(message); };
  p.open_url = [](const std::string& url) {
    // The widened temporary lives until the full expression ends, so its pointer holds throughout
    // the call.
    ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  };
  p.run_script = run_temp_script;
  p.script_path = temp_script_path;
  p.autostart_enabled = autostart_enabled;
  p.toggle_autostart = [](const SharedFlag& changed_flag) {
    toggle_autostart(changed_flag);
  };
  p.open_dialog = [](const std::shared_ptr<DialogSlot>& slot, std::vector<std::string> args) {
    // The first of args becomes arguments[1] in the new process, where choose_mode reads it.
    open_dialog(*slot, args, launch_dialog_process);
  };
  p.start_join = [](AppState& state) {
    // The runner blocks on the detached join thread; the bring-to-front function runs on the
    // caller's.
    start_join(state, run_join_prompt_process, bring_join_prompt_to_front);
  };
  return p;
}

}  // namespace kestrane
