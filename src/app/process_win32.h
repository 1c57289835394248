#pragma once
// Starting this executable again as a dialog process.

#include <memory>
#include <string>
#include <vector>

#include "app/dialog_processes.h"

namespace kestrane {

// Starts a dialog process that inherits the tray's standard streams (and nothing else).
// Fatal error when the own path is unknown; null when the process could not be started.
std::unique_ptr<ChildProcess> launch_dialog_process(const std::vector<std::string>& arguments);

// Runs `join_prompt` with standard input and error on the NUL device and standard output
// on a pipe, and waits for it, collecting standard output.
JoinPromptRun run_join_prompt_process();

// Restores the running join prompt's window if minimised and brings it to the foreground;
// does nothing when none runs.
void bring_join_prompt_to_front();

}  // namespace kestrane
