#pragma once
// The dialogs run as processes of this same executable. The tray keeps at most one of each
// kind (a slot per kind) and reads the join prompt's result from its standard output.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.h"

namespace kestrane {

// Starts this executable with `arguments` (mode word first); null when it could not be
// started. Ends the process with a fatal error when the executable's path is unknown.
using DialogLauncher =
    std::function<std::unique_ptr<ChildProcess>(const std::vector<std::string>& arguments)>;

// Starts the dialog unless the slot holds one still running; an open one is brought to the
// front instead.
void open_dialog(DialogSlot& slot, const std::vector<std::string>& arguments,
                 const DialogLauncher& launch);

// Forgets the slot's child once it has ended.
void check_slot(DialogSlot& slot);

// Ends the slot's child with exit code 1 (tray end).
void terminate_slot(DialogSlot& slot);

inline constexpr std::string_view kJoinMarker = "!!!JOIN";

// The network ID of the first result line in the join prompt's output: the 16 bytes after
// the first marker, provided they end on a character boundary.
std::optional<std::string> find_join_result(std::string_view output);

struct JoinPromptRun {
  enum class Outcome { NoProgramPath, Failed, Finished } outcome = Outcome::Failed;
  std::string output;  // standard output, when finished
};

// Runs the join prompt and waits for it, collecting its standard output.
using JoinPromptRunner = std::function<JoinPromptRun()>;

// Body of the join thread: runs the prompt, clears join_running, and queues the join.
void run_join_prompt(const SharedFlag& join_running, const SharedClient& client,
                     const std::shared_ptr<Locked<std::vector<std::string>>>& pending_joins,
                     const JoinPromptRunner& run_prompt);

// Starts the join thread unless a join prompt is already open; an open one is brought to
// the front instead (`bring_to_front`, when given).
void start_join(AppState& state, JoinPromptRunner run_prompt,
                const std::function<void()>& bring_to_front = {});

}  // namespace kestrane
