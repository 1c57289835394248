#include "app/refresh_loop.h"

#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "app/detached_thread.h"

namespace kestrane {

void refresh_poll(const SharedClient& client, const std::function<void()>& after_change) {
  client->poll();
  const bool changed =
      client->with([](ServiceClient& c) { return c.changed_flag()->load(); });
  if (changed && after_change) after_change();
}

namespace {

bool writes_queued(const SharedClient& client) {
  return client->with([](ServiceClient& c) { return c.has_queued_writes(); });
}

bool flush_sent(const SharedClient& client, ServiceClient::FlushCredentials credentials) {
  return client->flush(credentials) == ServiceClient::FlushResult::Sent;
}

}  // namespace

void run_refresh(const SharedClient& client, RefreshWaiter& waiter, const RefreshTiming& timing,
                 const std::function<void()>& after_change) {
  // The tray's icon exists before the service is first asked; this poll fills its menu.
  auto next_poll = waiter.now();
  for (;;) {
    const RefreshWake wake = waiter.wait_until(next_poll);
    if (wake.stop) return;
    // Checked on every wake, not only on a signal: a write queued without one still goes
    // out with the next poll. A poll that is due searches for credentials itself, so the
    // flush before it sends only with those held: a tray waiting for the service searches
    // once per poll, queued writes or not.
    const bool poll_due = wake.poll || waiter.now() >= next_poll;
    const auto credentials = poll_due ? ServiceClient::FlushCredentials::HeldOnly
                                      : ServiceClient::FlushCredentials::SearchWhenNeeded;
    const bool flushed = writes_queued(client) && flush_sent(client, credentials);
    if (!flushed && !poll_due) continue;
    refresh_poll(client, after_change);
    // Writes that waited for the credentials this poll found go out now, and are read back.
    if (!flushed && writes_queued(client) &&
        flush_sent(client, ServiceClient::FlushCredentials::HeldOnly)) {
      refresh_poll(client, after_change);
    }
    next_poll = waiter.now() + timing.poll_interval;
  }
}

namespace {

void flush_until_done(const SharedClient& client, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // No credential search: it could raise the elevation prompt while the session ends.
    const ServiceClient::FlushResult result =
        client->flush(ServiceClient::FlushCredentials::HeldOnly);
    if (result == ServiceClient::FlushResult::Nothing) return;
    // Each exchange took its writes off the queue and sent them once, whatever came back;
    // none is tried again. Looping finds writes queued meanwhile, or waits for the refresh
    // thread's exchange to give the transport back, until the limit.
    if (std::chrono::steady_clock::now() >= deadline) return;
    if (result == ServiceClient::FlushResult::Busy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace

bool flush_before_exit(const SharedClient& client, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> done = finished->get_future();
  try {
    // Detached: a request that outlasts the limit is left to end with the process.
    start_detached([client, finished, deadline] {
      flush_until_done(client, deadline);
      finished->set_value();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return done.wait_until(deadline) == std::future_status::ready;
}

void refresh_loop(SharedClient client, RefreshTiming timing, std::function<void()> after_change) {
  run_refresh(client, client->refresh, timing, after_change);
}

}  // namespace kestrane
