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
#include <type_traits>
#include <utility>
#include <vector>

#include "service/service_client.h"
#include "state/refresh_signal.h"

namespace kestrane {

// A value behind its own lock, reachable only through `with`, which runs a function on the
// value with the lock held. Nothing of the value leaves the lock: the function returns a
// value, never a reference or a pointer into it (a compile-time check).
template <typename T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  template <typename F>
  std::invoke_result_t<F, T&> with(F&& f) {
    using Result = std::invoke_result_t<F, T&>;
    static_assert(!std::is_reference_v<Result> && !std::is_pointer_v<Result>,
                  "a reference into a locked value would outlive its lock");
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

// The tray's client behind the state lock, with the signal that wakes the refresh thread.
// The client is reachable only with the lock held: through `with`, which hands a function
// the client, and through the phased poll and flush, which take the lock only for their
// in-memory steps and run the requests and the credential search without it.
class SharedServiceClient {
 public:
  explicit SharedServiceClient(std::unique_ptr<ServiceClient> client)
      : client_(std::move(client)) {}

  template <typename F>
  std::invoke_result_t<F, ServiceClient&> with(F&& f) {
    using Result = std::invoke_result_t<F, ServiceClient&>;
    return client_.with([&](std::unique_ptr<ServiceClient>& c) -> Result { return f(*c); });
  }

  // Changes the write queues with the lock held, then wakes the refresh thread, which sends
  // them at once. A write queued through `with` alone waits for the next regular poll.
  template <typename F>
  void queue_writes(F&& f) {
    with(std::forward<F>(f));
    refresh.writes_queued();
  }

  // ServiceClient::poll_guarded and flush_guarded with the state lock as their guard.
  void poll() {
    ServiceClient::poll_guarded([this](auto&& f) { return with(f); });
  }
  ServiceClient::FlushResult flush(ServiceClient::FlushCredentials credentials =
                                       ServiceClient::FlushCredentials::SearchWhenNeeded) {
    return ServiceClient::flush_guarded([this](auto&& f) { return with(f); }, credentials);
  }

  RefreshSignal refresh;

 private:
  Locked<std::unique_ptr<ServiceClient>> client_;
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

// AppState around an already created client.
AppState make_app_state(CreatedServiceClient created, SharedFlag quit_flag);

}  // namespace kestrane
