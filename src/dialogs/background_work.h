#pragma once
// Work that may wait for the service, run off the window's thread: the window keeps
// painting and answering clicks while it runs, and its thread collects the result (on a
// timer tick) and applies it. One piece of work at a time.

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <system_error>
#include <utility>

namespace kestrane {

template <typename T>
class BackgroundWork {
 public:
  bool busy() const { return future_.valid(); }

  // Starts `work` on a thread of its own; without a thread it runs here and now.
  void start(std::function<T()> work) {
    try {
      future_ = std::async(std::launch::async, work);
    } catch (const std::system_error&) {
      std::promise<T> done;
      done.set_value(work());
      future_ = done.get_future();
    }
  }

  // The result once the work has ended, handed out once.
  std::optional<T> take() {
    if (!future_.valid() || future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return std::nullopt;
    }
    return future_.get();
  }

 private:
  std::future<T> future_;
};

}  // namespace kestrane
