#pragma once
// The shared objects of the tray process. The user-interface thread, the refresh thread,
// the join thread and the menu actions hold references to them; they live until the
// process exits.
//
// Lock discipline: every lock here is a plain mutex, held for a short read or change and
// released before the next one is taken. No thread ever holds two of them at once.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "service/service_client.h"
#include "state/refresh_signal.h"

namespace kestrane {

// A value behind its own lock. `with` runs a function on the value with the lock held.
template <typename T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  template <typename F>
  decltype(auto) with(F&& f) {
    std::lock_guard<std::mutex> guard(mutex_);
    return f(value_);
  }

 private:
  std::mutex mutex_;
  T value_;
};

// A dialog process started by the tray.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // True when it has ended and its exit code could be read; false while it runs; nullopt
  // when the system could not tell.
  virtual std::optional<bool> has_ended() = 0;
  // Ends it with the given exit code; an already ended process is no error.
  virtual void terminate(uint32_t exit_code) = 0;
  // Restores its window if minimised and brings it to the foreground; a process without a
  // window yet is left alone.
  virtual void bring_to_front() = 0;
};

// One per dialog kind opened from the menu: holding a child means that dialog is open.
using DialogSlot = Locked<std::unique_ptr<ChildProcess>>;

// The dialogs opened from the menu, each with its slot in AppState::dialog_slots.
enum class DialogKind { About, Diagnose, Moon, Planet };
inline constexpr std::array<DialogKind, 4> kDialogKinds = {
    DialogKind::About, DialogKind::Diagnose, DialogKind::Moon, DialogKind::Planet};

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// The client behind the state lock, with the signal that wakes the refresh thread.
class SharedServiceClient : public Locked<std::unique_ptr<ServiceClient>> {
 public:
  using Locked::Locked;

  // Changes the write queues with the lock held, then wakes the refresh thread, which sends
  // them at once. A write queued through `with` alone waits for the next regular poll.
  template <typename F>
  void queue_writes(F&& f) {
    with(std::forward<F>(f));
    refresh.writes_queued();
  }

  RefreshSignal refresh;
};

using SharedClient = std::shared_ptr<SharedServiceClient>;

struct AppState {
  SharedClient client;
  std::shared_ptr<Locked<std::vector<std::string>>> pending_joins;
  SharedFlag join_running;
  std::shared_ptr<Locked<std::set<std::string>>> sso_notified;
  SharedFlag changed_flag;
  std::array<std::shared_ptr<DialogSlot>, kDialogKinds.size()> dialog_slots;
  SharedFlag quit_flag;

  const std::shared_ptr<DialogSlot>& dialog_slot(DialogKind kind) const {
    return dialog_slots[static_cast<size_t>(kind)];
  }
};

// The state lock as the guard of ServiceClient::poll_guarded and flush_guarded.
inline auto state_lock_guard(const SharedClient& client) {
  return [client](auto&& f) {
    return client->with([&](std::unique_ptr<ServiceClient>& c) { return f(*c); });
  };
}

// AppState around an already created client.
AppState make_app_state(CreatedServiceClient created, SharedFlag quit_flag);

}  // namespace kestrane
