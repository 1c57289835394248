// Threads nobody joins, started while other threads start and end. Under Wine on a loaded
// machine, a thread that ended while it was being detached made later threads fail now
// and then (one never ran, one crashed on start, a join failed): every round here must run
// both of its threads.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/detached_thread.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;

TEST(StartDetached, EveryThreadRunsWhileOthersStartAndEnd) {
  constexpr int kRounds = 300;
  // Shared: a detached thread may outlive a failed test.
  auto ran = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kRounds; ++i) {
    start_detached([ran] { ++*ran; });
    std::thread joined([ran] { ++*ran; });
    joined.join();
  }
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (ran->load() < 2 * kRounds && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(ran->load(), 2 * kRounds);
}

}  // namespace
}  // namespace kestrane
