#include "dialogs/admin_action.h"

#include "base/environment_win32.h"
#include "dialogs/dialog_frame.h"

namespace kestrane {

std::string program_data_dir() { return program_data_root(environment_variable(L"ProgramData")); }

std::string service_data_dir() { return service_data_dir_from(program_data_dir()); }

ElevatedRun run_admin_action(const AdminAction& action) {
  set_status_text(action.starting_text);
  // The elevated program blocks this thread and with it all painting: the text would not
  // be seen while it matters unless it is drawn now.
  paint_main_window_now();
  if (action.script) {
    return run_temp_script(action.script->file_name, action.script->text, action.command);
  }
  return {run_elevated(action.command), {}};
}

}  // namespace kestrane
