#include "app/refresh_loop.h"

#include <thread>

namespace kestrane {

int refresh_step(const SharedClient& client, int ticks, const RefreshTiming& timing,
                 const std::function<void()>& after_change) {
  const bool flushed =
      client->with([](std::unique_ptr<ServiceClient>& c) { return c->flush_pending(); });
  bool poll_now = flushed;
  if (!flushed) poll_now = ++ticks >= timing.poll_interval_ticks;
  if (!poll_now) return ticks;
  const bool changed = client->with([](std::unique_ptr<ServiceClient>& c) {
    c->poll();
    return c->changed_flag->load();
  });
  if (changed && after_change) after_change();
  return 0;
}

void refresh_loop(SharedClient client, RefreshTiming timing, std::function<void()> after_change) {
  int ticks = 0;
  for (;;) {
    ticks = refresh_step(client, ticks, timing, after_change);
    std::this_thread::sleep_for(timing.tick);
  }
}

}  // namespace kestrane
