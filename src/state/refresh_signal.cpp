/*
 * Gathers signals as flags under one mutex and hands them over together, so repeated signals of
 * one kind before a wait merge into one.
 */
#include "state/refresh_signal.h"

namespace kestrane {

void RefreshSignal::raise(bool RefreshWake::*what) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.*what = true;
  }
  wake_.notify_one();
}

void RefreshSignal::writes_queued() { raise(&RefreshWake::writes); }

void RefreshSignal::poll_now() { raise(&RefreshWake::poll); }

void RefreshSignal::stop() { raise(&RefreshWake::stop); }

RefreshWaiter::Clock::time_point RefreshSignal::now() { return Clock::now(); }

RefreshWake RefreshSignal::wait_until(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto signalled = [this] { return pending_.writes || pending_.poll || pending_.stop; };
  // The condition is tested before sleeping, so an earlier signal returns at once.
  wake_.wait_until(lock, deadline, signalled);
  const RefreshWake taken = pending_;
  pending_ = RefreshWake{};
  return taken;
}

}  // namespace kestrane
