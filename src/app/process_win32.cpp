#include "app/process_win32.h"

#include <windows.h>

#include <atomic>

#include "base/child_process_win32.h"
#include "base/environment_win32.h"
#include "base/fatal.h"
#include "base/handle_win32.h"

namespace kestrane {
namespace {

// The dialog's main window: a shown top-level window of the process that nothing owns.
HWND main_window(DWORD process_id) {
  struct Search {
    DWORD process_id;
    HWND found;
  } search{process_id, nullptr};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        DWORD owner_process = 0;
        GetWindowThreadProcessId(window, &owner_process);
        if (owner_process != s->process_id || !IsWindowVisible(window) ||
            GetWindow(window, GW_OWNER) != nullptr) {
          return TRUE;
        }
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void bring_window_to_front(DWORD process_id) {
  HWND window = main_window(process_id);
  if (window == nullptr) return;
  // Posted, not sent: a dialog that hangs must not hang the tray with it.
  if (IsIconic(window)) ShowWindowAsync(window, SW_RESTORE);
  // A confirmation or message box open over the window is what the user must answer.
  HWND front = GetLastActivePopup(window);
  // The tray may take the foreground only just after its menu was used; the dialog may
  // then take it too, should the tray's own call come too late.
  AllowSetForegroundWindow(process_id);
  SetForegroundWindow(front != nullptr ? front : window);
}

// The running join prompt, 0 when none: set by the join thread, read by the tray's.
std::atomic<DWORD> g_join_prompt_id{0};

class Win32Child : public ChildProcess {
 public:
  explicit Win32Child(UniqueHandle process) : process_(std::move(process)) {}

  std::optional<bool> has_ended() override {
    const DWORD wait = WaitForSingleObject(process_.get(), 0);
    if (wait == WAIT_TIMEOUT) return false;
    if (wait != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return std::nullopt;
    return true;
  }

  void terminate(uint32_t exit_code) override { TerminateProcess(process_.get(), exit_code); }

  void bring_to_front() override { bring_window_to_front(GetProcessId(process_.get())); }

 private:
  UniqueHandle process_;
};

}  // namespace

std::unique_ptr<ChildProcess> launch_dialog_process(const std::vector<std::string>& arguments) {
  const std::optional<std::string> exe = own_executable_path();
  if (!exe) fatal_error("cannot determine the path of the running executable");
  UniqueHandle process =
      start_child_process(*exe, arguments,
                          {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                           GetStdHandle(STD_ERROR_HANDLE)});
  if (!process) return nullptr;
  return std::make_unique<Win32Child>(std::move(process));
}

JoinPromptRun run_join_prompt_process() {
  const std::optional<std::string> exe = own_executable_path();
  if (!exe) return {JoinPromptRun::Outcome::NoProgramPath, {}};
  std::optional<CapturedRun> run = run_capturing_output(
      *exe, {"join_prompt"}, 0, [](DWORD id) { g_join_prompt_id.store(id); });
  g_join_prompt_id.store(0);
  if (!run) return {};
  return {JoinPromptRun::Outcome::Finished, std::move(run->output)};
}

void bring_join_prompt_to_front() {
  if (const DWORD id = g_join_prompt_id.load()) bring_window_to_front(id);
}

}  // namespace kestrane
