/*
 * Builds the shared objects once; copies of the returned AppState refer to the same ones, since
 * only pointers are copied.
 */
#include "state/app_state.h"

namespace kestrane {

AppState make_app_state(CreatedServiceClient created, SharedFlag quit_flag) {
  AppState s;
  s.client = std::make_shared<SharedServiceClient>(std::move(created.client));
  s.pending_joins = std::make_shared<Locked<std::vector<std::string>>>();
  s.join_running = std::make_shared<std::atomic<bool>>(false);
  s.sso_notified = std::make_shared<Locked<std::set<std::string>>>();
  s.changed_flag = std::move(created.changed_flag);
  // Each kind gets its own slot, empty at first: no dialog is open.
  for (auto& slot : s.dialog_slots) slot = std::make_shared<DialogSlot>();
  s.quit_flag = std::move(quit_flag);
  return s;
}

}  // namespace kestrane
