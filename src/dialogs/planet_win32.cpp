/*
 * Builds the planet window with libui and connects PlanetDialog to the real system. Button clicks
 * reach the single object returned by planet(), and the confirmation window's callbacks lead back
 * to that same object.
 */
#include <optional>
#include <string>

#include "base/windows_path.h"
#include "dialogs/admin_action.h"
#include "dialogs/dialog_frame.h"
#include "dialogs/dialogs.h"
#include "dialogs/moon_files_win32.h"
#include "dialogs/planet.h"
#include "elevate/elevated.h"
#include "service/service_interface.h"
#include "ui/ui.h"

namespace kestrane {
namespace {

// Returns a reference so that run_planet_dialog() can set the pointer. It is null until then.
uiWindow*& planet_window() {
  static uiWindow* window = nullptr;
  return window;
}

// The lambdas capture nothing and look up planet() and planet_window() when called. They must not
// be called while the static is being constructed, since planet() would then re-enter its own
// initialisation.
PlanetDialog& planet() {
  static PlanetDialog dialog(PlanetEnvironment{
      service_data_dir,
      [] { return pick_file(planet_window()); },
      is_regular_file_at,
      [](const std::string& path) { return file_size_at(path).value_or(0); },
      list_directory,
      temp_script_path,
      [](std::string_view title, std::string_view message) {
        show_confirm(title, message,
                     {[] { planet().confirm(); }, [] { planet().cancel(); },
                      [] { planet().close(); }});
      },
      close_confirm,
      set_status_text,
      show_error_box,
      show_info_box,
      run_admin_action,
  });
  return dialog;
}

void replace_clicked(uiButton*, void*) { planet().choose_and_replace(); }
void restore_clicked(uiButton*, void*) { planet().restore(); }

}  // namespace

int run_planet_dialog() {
  const DialogFrame frame = start_dialog(kPlanetSkeleton);
  // Set before any button exists, because the file picker takes its window from here.
  planet_window() = frame.window;

  uiBoxAppend(frame.root, uiControl(uiNewLabel(std::string(kPlanetIntro).c_str())), 0);
  const std::string planet_file = join_windows_path(service_data_dir(), service::kPlanetFile);
  // The size is read once, while the window is being built.
  const std::string current = current_planet_text(file_size_at(planet_file));
  uiBoxAppend(frame.root, uiControl(uiNewLabel(current.c_str())), 0);
  uiBoxAppend(frame.root, uiControl(uiNewHorizontalSeparator()), 0);

  uiBox* row = new_button_row(false);
  uiBoxAppend(row, uiControl(new_button(" 选择文件并更换 ", replace_clicked)), 0);
  uiBoxAppend(row, uiControl(new_button(" 恢复原 Planet ", restore_clicked)), 0);
  // The empty stretching box takes up the spare width and pushes the closing button to the far end
  // of the row.
  uiBoxAppend(row, uiControl(uiNewHorizontalBox()), 1);
  uiBoxAppend(row, uiControl(new_closing_button(" 关闭 ")), 0);
  uiBoxAppend(frame.root, uiControl(row), 0);

  uiBoxAppend(frame.root, uiControl(new_status_label()), 0);
  attach_root(frame);
  return run_dialog(frame);
}

}  // namespace kestrane
