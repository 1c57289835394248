#include "state/app_state.h"

namespace kestrane {

AppState make_app_state(CreatedServiceClient created, SharedFlag quit_flag) {
  AppState s;
  s.client = std::make_shared<SharedServiceClient>(std::move(created.client));
  s.pending_joins = std::make_shared<Locked<std::vector<std::string>>>();
  s.join_running = std::make_shared<std::atomic<bool>>(false);
  s.sso_notified = std::make_shared<Locked<std::set<std::string>>>();
  s.changed_flag = std::move(created.changed_flag);
  s.diagnose_slot = std::make_shared<DialogSlot>();
  s.moon_slot = std::make_shared<DialogSlot>();
  s.planet_slot = std::make_shared<DialogSlot>();
  s.about_slot = std::make_shared<DialogSlot>();
  s.quit_flag = std::move(quit_flag);
  return s;
}

}  // namespace kestrane
