#include "app/dialog_processes.h"

#include <system_error>

#include "app/detached_thread.h"
#include "app/modes.h"
#include "base/fatal.h"
#include "base/utf.h"

namespace kestrane {

void open_dialog(DialogSlot& slot, const std::vector<std::string>& arguments,
                 const DialogLauncher& launch) {
  slot.with([&](std::unique_ptr<ChildProcess>& child) {
    // Closed since the tray thread last looked: the tray wakes for messages only, and a
    // dialog's end sends it none.
    if (child && child->has_ended().value_or(false)) child.reset();
    if (child) {
      // Already open, perhaps behind other windows: the user wants to see it.
      child->bring_to_front();
      return;
    }
    child = launch(arguments);
  });
}

void check_slot(DialogSlot& slot) {
  slot.with([](std::unique_ptr<ChildProcess>& child) {
    if (child && child->has_ended().value_or(false)) child.reset();
  });
}

void terminate_slot(DialogSlot& slot) {
  std::unique_ptr<ChildProcess> child =
      slot.with([](std::unique_ptr<ChildProcess>& c) { return std::move(c); });
  if (child) child->terminate(1);
}

std::optional<std::string> find_join_result(std::string_view output) {
  const std::string text = sanitize_utf8(output);
  const size_t marker = text.find(kJoinMarker);
  if (marker == std::string::npos) return std::nullopt;
  const size_t start = marker + kJoinMarker.size();
  if (text.size() - start < 16) return std::nullopt;
  const size_t end = start + 16;
  const auto is_continuation = [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
  };
  if (end < text.size() && is_continuation(text[end])) return std::nullopt;
  return text.substr(start, 16);
}

void run_join_prompt(const SharedFlag& join_running, const SharedClient& client,
                     const std::shared_ptr<Locked<std::vector<std::string>>>& pending_joins,
                     const JoinPromptRunner& run_prompt) {
  JoinPromptRun run;
  try {
    run = run_prompt();
  } catch (const std::system_error&) {
    // A helper thread of the runner could not be started: a failed start, not the tray's
    // end (an exception leaving this thread would call std::terminate).
    run = {JoinPromptRun::Outcome::Failed, {}};
  }
  // Without the program's path nothing ran; the entry stays inert from now on.
  if (run.outcome == JoinPromptRun::Outcome::NoProgramPath) return;
  join_running->store(false);
  if (run.outcome != JoinPromptRun::Outcome::Finished) return;
  const std::optional<std::string> id = find_join_result(run.output);
  if (!id) return;
  // Listed as pending first: the refresh thread sends the join as soon as it is queued, and
  // the menu it then redraws shows the network as joining.
  pending_joins->with([&](std::vector<std::string>& p) { p.push_back(*id); });
  client->queue_writes([&](ServiceClient& c) { c.queue_join(*id); });
}

void start_join(AppState& state, JoinPromptRunner run_prompt,
                const std::function<void()>& bring_to_front) {
  if (state.join_running->load()) {
    if (bring_to_front) bring_to_front();
    return;
  }
  state.join_running->store(true);
  try {
    start_detached([join_running = state.join_running, client = state.client,
                    pending_joins = state.pending_joins, run_prompt = std::move(run_prompt)] {
      run_join_prompt(join_running, client, pending_joins, run_prompt);
    });
  } catch (const std::system_error&) {
    fatal_error(kSpawnThreadFailed);
  }
}

}  // namespace kestrane
