#include "app/process_win32.h"

#include <windows.h>

#include "core/child_process_win32.h"
#include "core/environment_win32.h"
#include "core/fatal.h"
#include "core/handle_win32.h"

namespace kestrane {
namespace {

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
  std::optional<CapturedRun> run = run_capturing_output(*exe, {"join_prompt"});
  if (!run) return {};
  return {JoinPromptRun::Outcome::Finished, std::move(run->output)};
}

}  // namespace kestrane
