// Threads nobody joins, each handing back a result as the end of a session's flush does,
// while other threads start and end. Under Wine on a loaded machine, a thread that ended
// while it was being detached made later threads fail now and then (one never ran, one
// crashed on start, a join failed): every round here must run both of its threads.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/detached_thread.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;

TEST(StartDetached, EveryThreadRunsWhileOthersStartAndEnd) {
  constexpr int kRounds = 1000;
  // Shared: a detached thread may outlive a failed test.
  auto ran = std::make_shared<std::atomic<int>>(0);
  int started = 0;
  for (int i = 0; i < kRounds; ++i) {
    if (i % 10 == 0) {
      // One that ends a little later, as a flush left behind at its limit does.
      start_detached([ran, i] {
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 37));
        ++*ran;
      });
      ++started;
    }
    auto handed = std::make_shared<std::promise<void>>();
    std::future<void> result = handed->get_future();
    start_detached([ran, handed] {
      ++*ran;
      handed->set_value();
    });
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "round " << i;
    std::thread joined([ran] { ++*ran; });
    joined.join();
    started += 2;
  }
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (ran->load() < started && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(ran->load(), started);
}

}  // namespace
}  // namespace kestrane
