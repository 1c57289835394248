#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "app/modes.h"
#include "app/tray_main.h"
#include "base/command_line.h"
#include "base/delay_load_win32.h"
#include "base/environment_win32.h"
#include "base/fatal.h"
#include "base/wide_win32.h"
#include "dialogs/dialogs.h"
#include "menu/autostart.h"
#include "service/credentials.h"
#include "service/saved_networks.h"

namespace {

void write_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::vector<std::u16string> command_line_arguments() {
  const std::wstring_view line = GetCommandLineW();
  const std::string own = kestrane::own_executable_path().value_or("");
  return kestrane::split_command_line(
      std::u16string_view(reinterpret_cast<const char16_t*>(line.data()), line.size()),
      kestrane::utf8_to_utf16(own));
}

int dispatch(const kestrane::ModeChoice& choice) {
  using kestrane::Mode;
  switch (choice.mode) {
    case Mode::Tray:
      return kestrane::run_tray();
    case Mode::About:
      return kestrane::run_about_dialog(choice.argument);
    case Mode::JoinPrompt:
      return kestrane::run_join_prompt();
    case Mode::Diagnose:
      return kestrane::run_diagnose_dialog();
    case Mode::Moon:
      return kestrane::run_moon_dialog();
    case Mode::Planet:
      return kestrane::run_planet_dialog();
    case Mode::CopyAuthtoken:
      kestrane::copy_authtoken(choice.argument);
      return 0;
    case Mode::CopyAuthtokenWithoutDestination:
      write_stdout(kestrane::kCopyAuthtokenMissingLine);
      return 1;
    case Mode::Unrecognized:
      write_stdout(std::string(kestrane::kUnrecognizedModePrefix) + choice.argument + "\n");
      return 0;
  }
  return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // This program is also started elevated (the token copy): DLLs it loads from here on come
  // from System32 only, never from beside the executable or the working directory.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryW(L"");
  // The dialogs' libraries are loaded on first use; one that cannot be is a clean failure.
  kestrane::install_delay_load_failure_hook();

  // What this program writes to its standard streams is read by programs (the tray reads
  // the join prompt's result line): line ends stay LF, never translated to CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);

  // The service's folders are read by root-relative paths (\ProgramData\...): they must meet
  // the system drive however the program was started (a shortcut or console on D:, where
  // any user may create D:\ProgramData). Before anything is read; the programs this one
  // starts inherit the folder too.
  if (const auto system = kestrane::system_directory()) {
    SetCurrentDirectoryW(kestrane::widen(*system).c_str());
  }

  const auto arguments = kestrane::arguments_to_utf8(command_line_arguments());
  if (!arguments) kestrane::fatal_error(kestrane::kInvalidArgument);
  const kestrane::ModeChoice choice = kestrane::choose_mode(*arguments);
  if (kestrane::runs_per_user_startup(choice.mode)) {
    kestrane::check_autostart();
    kestrane::import_legacy_networks();
  }
  const int status = dispatch(choice);
  std::fflush(stdout);
  return status;
}
