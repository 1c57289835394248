#pragma once
// The refresh thread: polls the service every 2.5 seconds and sends queued writes as soon as
// they are queued, reading the state back right after them. Between the two it sleeps on
// the client's refresh signal, so an idle tray does not run at all between polls.

#include <chrono>
#include <functional>

#include "state/app_state.h"
#include "state/refresh_signal.h"

namespace kestrane {

struct RefreshTiming {
  // From the end of one poll to the start of the next. While no service or no token is
  // found, the search for them keeps the same pace.
  std::chrono::milliseconds poll_interval{2500};
};

// The state lock is held only to take what a request needs and to apply its outcome; the
// requests themselves and the credential search (which may wait for an elevation prompt)
// run with no lock held, so the user-interface thread never waits for the service.

// One poll; `after_change` runs (without the lock) when the client's changed flag is set
// after it, so the user-interface thread can redraw.
void refresh_poll(const SharedClient& client, const std::function<void()>& after_change);

// Polls at once, then waits on `waiter`: a queued write is sent when it is signalled and the
// state is read back after it; a poll is made when one is asked for or due. Returns when the
// waiter reports stop.
void run_refresh(const SharedClient& client, RefreshWaiter& waiter, const RefreshTiming& timing,
                 const std::function<void()>& after_change);

// The last flush before the process ends: sends what is queued, waiting for a flush the
// refresh thread has under way first. It works on a thread of its own and returns after at
// most `limit`: true when it finished by then. Without a port and token nothing can be
// sent, and no credential search (which may prompt) is started for it.
bool flush_before_exit(const SharedClient& client, std::chrono::milliseconds limit);

// The refresh thread's body: run_refresh on the client's own signal, which nothing stops.
void refresh_loop(SharedClient client, RefreshTiming timing, std::function<void()> after_change);

}  // namespace kestrane
