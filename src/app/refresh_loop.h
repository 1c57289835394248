#pragma once
// The refresh thread: sends queued writes every tick and polls right after a flush that
// sent something, otherwise every tenth tick.

#include <chrono>
#include <functional>

#include "state/app_state.h"

namespace kestrane {

struct RefreshTiming {
  int poll_interval_ticks = 10;
  std::chrono::milliseconds tick{250};
};

// The state lock is held only to take what a request needs and to apply its outcome; the
// requests themselves and the credential search (which may wait for an elevation prompt)
// run with no lock held, so the user-interface thread never waits for the service.

// One poll; `after_change` runs (without the lock) when the client's changed flag is set
// after it, so the user-interface thread can redraw.
void refresh_poll(const SharedClient& client, const std::function<void()>& after_change);

// One pass; returns the new tick counter.
int refresh_step(const SharedClient& client, int ticks, const RefreshTiming& timing,
                 const std::function<void()>& after_change);

// Polls once, then runs passes a tick apart. Never returns.
[[noreturn]] void refresh_loop(SharedClient client, RefreshTiming timing,
                               std::function<void()> after_change);

}  // namespace kestrane
