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

// The last flush before the process ends: sends what is queued, waiting for a flush the
// refresh thread has under way first. It works on a thread of its own and returns after at
// most `limit`: true when it finished by then. Without a port and token nothing can be
// sent, and no credential search (which may prompt) is started for it.
bool flush_before_exit(const SharedClient& client, std::chrono::milliseconds limit);

// Polls once, then runs passes a tick apart. Never returns.
[[noreturn]] void refresh_loop(SharedClient client, RefreshTiming timing,
                               std::function<void()> after_change);

}  // namespace kestrane
