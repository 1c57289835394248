#pragma once
// The first argument picks what this process is: the tray, one of the dialogs, or the
// elevated token copy.

#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

enum class Mode {
  Tray,
  About,
  JoinPrompt,
  Diagnose,
  Moon,
  Planet,
  CopyAuthtoken,
  CopyAuthtokenWithoutDestination,
  Unrecognized,
};

struct ModeChoice {
  Mode mode = Mode::Tray;
  // About: the service version ("???" when absent); CopyAuthtoken: the destination
  // profile directory; Unrecognized: the word as given.
  std::string argument;
};

// `arguments` starts with the program name.
ModeChoice choose_mode(const std::vector<std::string>& arguments);

// Whether the per-user start-up steps (the autostart repair, the import of the older saved
// networks) run before the mode. Not for the token copy: it is started with administrator
// rights, and those steps create folders and move files in the user's profile, which the
// user controls (a folder made a link would turn them into writes anywhere).
bool runs_per_user_startup(Mode mode);

inline constexpr std::string_view kAnotherInstanceLine =
    "FATAL: another instance of the Quorvane UI is already running.\n";
inline constexpr std::string_view kCopyAuthtokenMissingLine =
    "FATAL: copy_authtoken requires additional argument\n";
inline constexpr std::string_view kUnrecognizedModePrefix = "FATAL: unrecognized mode: ";
inline constexpr std::string_view kSpawnThreadFailed = "failed to spawn thread";
inline constexpr std::string_view kInvalidArgument =
    "command-line argument is not valid UTF-16";

inline constexpr std::string_view kInstanceMutexName = "QuorvaneUI_InstanceLock";

}  // namespace kestrane
