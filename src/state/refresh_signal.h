#pragma once
// What wakes the refresh thread. It sleeps until its next poll is due or until another
// thread has work for it: a write queued by the menu or the join thread, or a hint that the
// service's state may have moved on while nobody looked (the machine resumed, the session
// was unlocked). Nothing wakes it otherwise, so an idle tray costs no CPU between polls.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrane {

// What was signalled since the last wait; all false when the deadline passed first.
struct RefreshWake {
  bool writes = false;  // a write was queued: send it now
  bool poll = false;    // read the service now, not at the next regular poll
  bool stop = false;    // end the loop (tests; the tray's thread runs until the process ends)
};

// The refresh thread's clock and wait. Tests stand in for it to run the loop on a clock of
// their own.
class RefreshWaiter {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~RefreshWaiter() = default;
  virtual Clock::time_point now() = 0;
  // Returns at `deadline`, or earlier with what another thread signalled (then cleared).
  virtual RefreshWake wait_until(Clock::time_point deadline) = 0;
};

// The real one: a condition variable. A signal given while the thread is busy is kept for
// its next wait, so none is lost.
class RefreshSignal : public RefreshWaiter {
 public:
  void writes_queued();
  void poll_now();
  void stop();

  Clock::time_point now() override;
  RefreshWake wait_until(Clock::time_point deadline) override;

 private:
  void raise(bool RefreshWake::*what);

  std::mutex mutex_;
  std::condition_variable wake_;
  RefreshWake pending_;
};

}  // namespace kestrane
