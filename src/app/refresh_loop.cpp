#include "app/refresh_loop.h"

#include <thread>

namespace kestrane {

void refresh_poll(const SharedClient& client, const std::function<void()>& after_change) {
  ServiceClient::poll_guarded(state_lock_guard(client));
  const bool changed =
      client->with([](std::unique_ptr<ServiceClient>& c) { return c->changed_flag->load(); });
  if (changed && after_change) after_change();
}

int refresh_step(const SharedClient& client, int ticks, const RefreshTiming& timing,
                 const std::function<void()>& after_change) {
  const bool flushed = ServiceClient::flush_guarded(state_lock_guard(client));
  bool poll_now = flushed;
  if (!flushed) poll_now = ++ticks >= timing.poll_interval_ticks;
  if (!poll_now) return ticks;
  refresh_poll(client, after_change);
  return 0;
}

void refresh_loop(SharedClient client, RefreshTiming timing, std::function<void()> after_change) {
  // The tray's icon exists before the service is first asked; this poll fills its menu.
  refresh_poll(client, after_change);
  int ticks = 0;
  for (;;) {
    ticks = refresh_step(client, ticks, timing, after_change);
    std::this_thread::sleep_for(timing.tick);
  }
}

}  // namespace kestrane
