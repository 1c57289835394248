#pragma once
// Starting this executable again as a dialog process.

#include <optional>
#include <string>

#include "app/dialog_processes.h"

namespace kestrane {

// The full path of the running executable; nullopt when the system cannot tell.
std::optional<std::string> own_executable_path();

// Starts a dialog process that inherits the tray's standard streams (and nothing else).
// Fatal error when the own path is unknown; null when the process could not be started.
std::unique_ptr<ChildProcess> launch_dialog_process(const std::vector<std::string>& arguments);

// Runs `join_prompt` with standard input empty and standard output and error on pipes, and
// waits for it, collecting standard output (standard error is read and dropped so a chatty
// child cannot block on a full pipe).
JoinPromptRun run_join_prompt_process();

}  // namespace kestrane
