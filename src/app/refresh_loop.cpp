#include "app/refresh_loop.h"

#include <future>
#include <optional>
#include <system_error>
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

namespace {

enum class FlushState { Done, Busy, Send };

// Done: nothing queued, or nothing can be sent. Busy: the refresh thread's exchange holds
// the transport.
FlushState flush_state(const ServiceClient& c) {
  if (c.port == 0 || c.token.empty()) return FlushState::Done;
  if (!c.http) return FlushState::Busy;
  return c.pending_posts.empty() && c.pending_deletes.empty() ? FlushState::Done
                                                              : FlushState::Send;
}

void flush_until_done(const SharedClient& client, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    std::optional<FlushExchange> exchange;
    const FlushState state = client->with([&](std::unique_ptr<ServiceClient>& c) {
      const FlushState now = flush_state(*c);
      if (now == FlushState::Send) exchange = c->begin_flush();
      return now;
    });
    if (state == FlushState::Done) return;
    if (exchange) {
      exchange->run();
      client->with([&](std::unique_ptr<ServiceClient>& c) { c->finish_flush(*exchange); });
    }
    // A write that failed stays queued: past the limit it is not tried again.
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

bool flush_before_exit(const SharedClient& client, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> done = finished->get_future();
  try {
    // Detached: a request that outlasts the limit is left to end with the process.
    std::thread([client, finished, deadline] {
      flush_until_done(client, deadline);
      finished->set_value();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return done.wait_until(deadline) == std::future_status::ready;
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
