#pragma once
// The refresh thread: sends queued writes every tick and polls right after a flush that
// sent something, otherwise every tenth tick.

#include <chrono>
#include <functional>

#include "app/app_state.h"

namespace kestrane {

struct RefreshTiming {
  int poll_interval_ticks = 10;
  std::chrono::milliseconds tick{250};
};

// One pass; returns the new tick counter. `after_change` runs (without the lock) when the
// client's changed flag is set after the pass, so the user-interface thread can redraw.
int refresh_step(const SharedClient& client, int ticks, const RefreshTiming& timing,
                 const std::function<void()>& after_change);

// Never returns.
[[noreturn]] void refresh_loop(SharedClient client, RefreshTiming timing,
                               std::function<void()> after_change);

}  // namespace kestrane
