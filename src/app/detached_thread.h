#pragma once
// A thread that nothing joins (the last flush at the end of a session, the join prompt).
//
// The thread ends only after detach() has returned. With MinGW's winpthreads, a thread that
// ended while pthread_detach ran for it left the library's record of threads wrong: under
// Wine on a loaded machine the next threads of the process then failed (one started with a
// null argument: a page fault, and Wine's debugger waiting for ever; one never ran, so the
// test waiting for it spun for ever; a join failed: std::terminate).

#include <future>
#include <thread>
#include <utility>

namespace kestrane {

// Runs `body` at once on a new thread. Throws std::system_error when no thread can be
// started, as std::thread does.
template <typename Body>
void start_detached(Body body) {
  std::promise<void> detached;
  std::thread([body = std::move(body), after = detached.get_future()]() mutable {
    body();
    after.wait();
  }).detach();
  detached.set_value();
}

}  // namespace kestrane
